#pragma once
// Input transforms: Lua functions bound to groups of game ports. When a port's combined
// state changes, its transform is queued for the player instead of the visible state
// changing; running it hands the combined values of all its ports to the function and
// writes the results back as the ports' visible states. Game thread only.

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qv {

struct Player;

struct TransformPort {
  bool isButton = false;
  uint32_t index = 0;
};

struct InputTransform {
  int functionRef = 0;  // registry reference on inputLuaState
  std::vector<TransformPort> ports;
};

extern std::map<uint32_t, InputTransform> inputTransforms;
extern uint32_t nextTransformId;
// (transform id, player) pairs that must run, in that order.
extern std::set<std::pair<uint32_t, uint8_t>> pendingTransforms;

// The two outputs: a port's combined state has changed, so its transform is queued, or
// without one its visible state follows.
void buttonOutput(uint8_t player, uint32_t port);
void axisOutput(uint8_t player, uint32_t port);

// Binds the function (registry reference, 0 = none) to the ports: every transform that
// holds one of them is unbound as a whole first. Without a function it only unbinds;
// without ports a function is stored and never called. Returns the new id or 0.
uint32_t bindInputTransform(const std::vector<TransformPort>& ports, int functionRef);
void removeInputTransform(uint32_t id);
// Calls the transform for the player with its ports' combined values and stores the
// results; an unbound id or a player beyond the count does nothing.
void runInputTransform(uint32_t id, uint8_t player);
// Runs every queued pair, in order, and empties the set.
void runPendingTransforms();
// True while a transform's function runs: the step's walks over the players' port states
// are then under way.
bool inputTransformRunning();

// Forgets every transform; the Lua references go with their state. Tests and exit.
void resetInputTransforms();

}  // namespace qv
