#include "input/players.h"

#include <atomic>

namespace qv {
namespace {
std::atomic<int> currentPlayerCount{1};
}

int playerCount() { return currentPlayerCount.load(); }

void setPlayerCount(int count) {
  if (count >= 1 && count <= kMaxPlayers) currentPlayerCount.store(count);
}

}  // namespace qv
