#include "input/port_players.h"

#include <algorithm>
#include <vector>

#include "input/input_source.h"
#include "input/mappings.h"
#include "input/players.h"
#include "input/transforms.h"  // the outputs

namespace qv {
namespace {

// The state of game port g of a player, or null when the game has no such player (or the
// player no such port).
template <class State>
State* stateOf(std::vector<State> Player::*ports, uint8_t player, uint32_t g) {
  if (player >= playerCount) return nullptr;
  std::vector<State>& states = players[player].*ports;
  return g < states.size() ? &states[g] : nullptr;
}

// The mapping's share of its game port leaves player `from` and joins player `to`. The
// source value decides what the mapping holds now: while its port drove nobody its state
// was not kept up.
void moveButtonMapping(uint32_t id, double v, uint8_t from, uint8_t to) {
  ButtonMapping& m = findOrCreateButtonMapping(id);
  const uint32_t g = m.gamePort;
  if (ButtonPortState* s = stateOf(&Player::buttons, from, g)) {
    std::erase(s->mappingIds, id);
    // A toggle holds nothing of its own: what it flipped stays with the player.
    if (m.active && !m.isToggle && letGoOfButton(*s, m.canConcede)) buttonOutput(from, g);
  }
  if (ButtonPortState* s = stateOf(&Player::buttons, to, g)) {
    s->mappingIds.push_back(id);
    m.active = pressedBy(m, v);
    if (m.active && !m.isToggle && takeHoldOfButton(*s)) buttonOutput(to, g);
  }
}

// An absolute mapping holds its port at its value, which goes with it; what a relative
// one added stays where it was added.
void moveAxisMapping(uint32_t id, double v, uint8_t from, uint8_t to) {
  AxisMapping& m = findOrCreateAxisMapping(id);
  const uint32_t g = m.gamePort;
  if (AxisPortState* s = stateOf(&Player::axes, from, g)) {
    std::erase(s->mappingIds, id);
    // Only a port that carries this mapping's value falls back to what the others hold.
    if (!m.isRelative && m.value != 0.0 && s->combined == m.value) {
      s->combined = strongestAxisValue(s->mappingIds, 0.0);
      if (s->combined != m.value) axisOutput(from, g);
    }
  }
  if (AxisPortState* s = stateOf(&Player::axes, to, g)) {
    s->mappingIds.push_back(id);
    if (m.isRelative) return;
    m.value = mappedAxisValue(m, v);
    if (m.value == 0.0) return;
    const double old = s->combined;
    s->combined = m.canConcede ? strongestAxisValue(s->mappingIds, m.value) : m.value;
    if (!(s->combined == old)) axisOutput(to, g);
  }
}

void moveMappings(InputSource& source, uint32_t port, uint8_t from, uint8_t to) {
  auto mapped = source.portMappings.find(port);
  if (mapped == source.portMappings.end()) return;
  const double v = source.portValues[port];
  for (uint32_t id : mapped->second.buttonIds) moveButtonMapping(id, v, from, to);
  for (uint32_t id : mapped->second.axisIds) moveAxisMapping(id, v, from, to);
}

}  // namespace

void assignPortToPlayer(InputSource& source, uint32_t port, uint8_t player) {
  if (port >= source.portPlayer.size()) return;
  const uint8_t from = source.portPlayer[port];
  source.portPlayer[port] = player;
  if (from != player) moveMappings(source, port, from, player);
}

void followPlayerCount(uint8_t oldCount) {
  const bool shrunk = playerCount < oldCount;
  for (auto& entry : inputSources) {
    InputSource& source = *entry.second;
    for (uint32_t port = 0; port < source.portPlayer.size(); ++port) {
      const uint8_t player = source.portPlayer[port];
      if (player >= playerCount && shrunk) {
        // The states of a player that went went with it: there is nothing to leave.
        source.portPlayer[port] = 0;
        moveMappings(source, port, player, 0);
      } else if (player < playerCount && player >= oldCount) {
        moveMappings(source, port, kMaxPlayers, player);
      }
    }
  }
}

}  // namespace qv
