/*
 * Holds the port name tables and the per-player port states, and keeps their sizes in step.
 * Defining the ports gives each name an index, which then selects the state in every player and
 * the slot in the transform tables. Lookups go from name to index to state and yield null or a
 * default for an unknown name or player. Changing the player count resizes the list first and then
 * has the source ports follow.
 */
#include "input/players.h"

#include <set>

#include "input/port_players.h"

namespace qv {

std::vector<Player> players(1);
uint8_t playerCount = 1;
bool inputWorkRunning = false;
std::map<std::string, int32_t> buttonPorts, axisPorts;
uint32_t buttonPortCount = 0, axisPortCount = 0;
std::vector<uint32_t> buttonTransformIds, axisTransformIds;
bool portsDefined = false;

namespace {

// Sized from the current port counts, so a player added after the ports were defined has a state
// for each index in the name tables.
Player freshPlayer() {
  Player player;
  player.buttons.resize(buttonPortCount);
  player.axes.resize(axisPortCount);
  return player;
}

}  // namespace

FoundPort findPort(const std::string& name) {
  auto button = buttonPorts.find(name);
  if (button != buttonPorts.end() && button->second != -1) return {true, true, static_cast<uint32_t>(button->second)};
  auto axis = axisPorts.find(name);
  if (axis != axisPorts.end() && axis->second != -1) return {true, false, static_cast<uint32_t>(axis->second)};
  return {};
}

const ButtonPortState* findButtonState(const std::string& name, uint8_t player) {
  if (player >= playerCount) return nullptr;
  auto found = buttonPorts.find(name);
  if (found == buttonPorts.end() || found->second < 0) return nullptr;
  const auto& buttons = players[player].buttons;
  // The pointer leads into the player's own vector, so it must not be kept across a change of the
  // player count or a reset.
  return static_cast<size_t>(found->second) < buttons.size() ? &buttons[static_cast<size_t>(found->second)] : nullptr;
}

const AxisPortState* findAxisState(const std::string& name, uint8_t player) {
  if (player >= playerCount) return nullptr;
  auto found = axisPorts.find(name);
  if (found == axisPorts.end() || found->second < 0) return nullptr;
  const auto& axes = players[player].axes;
  return static_cast<size_t>(found->second) < axes.size() ? &axes[static_cast<size_t>(found->second)] : nullptr;
}

bool defineInputPorts(const std::vector<std::string>& buttonNames, const std::vector<std::string>& axisNames) {
  if (portsDefined) return false;
  // Set before the names are checked, so a rejected call uses up the one chance as well.
  portsDefined = true;
  std::set<std::string> unique(buttonNames.begin(), buttonNames.end());
  unique.insert(axisNames.begin(), axisNames.end());
  // The set merges equal names: buttons {jump, fire} with axes {jump} leave 2 names out of 3, and
  // nothing is defined.
  if (unique.size() < buttonNames.size() + axisNames.size()) return false;
  for (size_t i = 0; i < buttonNames.size(); ++i) buttonPorts[buttonNames[i]] = static_cast<int32_t>(i);
  for (size_t i = 0; i < axisNames.size(); ++i) axisPorts[axisNames[i]] = static_cast<int32_t>(i);
  buttonPortCount = static_cast<uint32_t>(buttonNames.size());
  axisPortCount = static_cast<uint32_t>(axisNames.size());
  for (Player& player : players) {
    player.buttons.assign(buttonPortCount, ButtonPortState{});
    player.axes.assign(axisPortCount, AxisPortState{});
  }
  buttonTransformIds.assign(buttonPortCount, 0);
  axisTransformIds.assign(axisPortCount, 0);
  return true;
}

void setPlayerCount(int64_t n) {
  // Only the low byte counts: 257 becomes 1, and 256 becomes 0 and is ignored below.
  const auto k = static_cast<uint8_t>(static_cast<uint64_t>(n) & 0xFF);
  if (k == 0 || k > kMaxPlayers || k == playerCount) return;
  const uint8_t oldCount = playerCount;
  if (k < playerCount)
    players.resize(k);
  else
    while (players.size() < k) players.push_back(freshPlayer());
  // Must follow the resize and precede the call below, which tells new and dropped players apart
  // by comparing playerCount with the old count and writes into the states of the new ones.
  playerCount = k;
  followPlayerCount(oldCount);
}

LastInput findLastInputUsed(const std::string& portName, uint8_t player) {
  if (player >= playerCount) return {};
  if (const ButtonPortState* state = findButtonState(portName, player)) return {state->lastSourceId, state->lastSourcePort};
  if (const AxisPortState* state = findAxisState(portName, player)) return {state->lastSourceId, state->lastSourcePort};
  return {};
}

void resetPlayers() {
  players.assign(1, Player{});
  playerCount = 1;
  inputWorkRunning = false;
  buttonPorts.clear();
  axisPorts.clear();
  buttonPortCount = axisPortCount = 0;
  buttonTransformIds.clear();
  axisTransformIds.clear();
  portsDefined = false;
}

}  // namespace qv
