#pragma once
// Which player each source port drives. A port's mappings sit in the port states of the
// player it drives, where the repeats of held inputs and the concession between inputs
// of one game port look for them; giving the port to another player takes them along,
// so both follow the port. Game thread only.

#include <cstdint>

namespace qv {

struct InputSource;

// Gives source port `port` to `player` (any number; one the game does not have drives
// nobody). Its held inputs let go of the game ports of the player it drove, unless
// another input still holds them, and hold those of the new player, at once; ports with
// a transform are queued for it, and it runs at the next evaluated step, not inside the
// script's call.
void assignPortToPlayer(InputSource& source, uint32_t port, uint8_t player);

// After the player count changed: every source port given to a player that went drives
// player 0, and the ports given to a player that came join that player's port states.
void followPlayerCount(uint8_t oldCount);

}  // namespace qv
