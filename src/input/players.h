#pragma once

namespace qv {

inline constexpr int kMaxPlayers = 16;

// The number of players, 1 to 16; a game starts with one.
int playerCount();
// Sets the number of players; values outside 1..16 are ignored.
void setPlayerCount(int count);

}  // namespace qv
