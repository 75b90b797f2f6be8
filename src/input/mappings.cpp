#include "input/mappings.h"

#include <algorithm>
#include <cmath>

#include "input/input_source.h"
#include "input/players.h"
#include "input/transforms.h"

namespace qv {

std::map<uint32_t, ButtonMapping> buttonMappings;
std::map<uint32_t, AxisMapping> axisMappings;
uint32_t nextButtonMappingId = 0, nextAxisMappingId = 0;
std::vector<SourceMappingUpdate> mappingUpdateQueue;
bool mappingsChanged = false;

ButtonMapping& findOrCreateButtonMapping(uint32_t id) { return buttonMappings[id]; }
AxisMapping& findOrCreateAxisMapping(uint32_t id) { return axisMappings[id]; }

double strongestAxisValue(const std::vector<uint32_t>& mappingIds, double x) {
  double strongest = x, best = std::fabs(x);
  for (uint32_t id : mappingIds) {
    const AxisMapping& other = findOrCreateAxisMapping(id);
    if (!other.isRelative && std::fabs(other.value) > best) {
      strongest = other.value;
      best = std::fabs(other.value);
    }
  }
  return strongest;
}

double mappedAxisValue(const AxisMapping& m, double v) {
  return m.deadzone > std::fabs(v) ? 0.0 : (v - m.origin) * m.scale;
}

bool anyHoldingMapping(const std::vector<uint32_t>& mappingIds) {
  for (uint32_t id : mappingIds) {
    const ButtonMapping& other = findOrCreateButtonMapping(id);
    if (other.active && !other.isToggle) return true;
  }
  return false;
}

bool letGoOfButton(ButtonPortState& s, bool canConcede) {
  if (canConcede && anyHoldingMapping(s.mappingIds)) return false;
  if (!s.combined) return false;
  s.combined = false;
  return true;
}

bool takeHoldOfButton(ButtonPortState& s) {
  if (s.combined) return false;
  s.combined = true;
  return true;
}

void queueMappingUpdate(int32_t sourceId, const std::vector<PortMappingUpdate>& updates) {
  mappingUpdateQueue.push_back({sourceId, updates});
  mappingsChanged = true;
}

namespace {

bool axisDiffers(double a, double b) { return !(a == b); }

int32_t repeatAfter(int32_t nextRepeat, int32_t frame, uint8_t repeatFrame) {
  return std::min(nextRepeat, frameAfter(frame, repeatFrame));
}

// A held key whose repeat was off has its next repeat at the step it was pressed: kept,
// it would lie in the past for ever and the key would never repeat.
int32_t buttonRepeatAfter(int32_t nextRepeat, int32_t frame, uint8_t repeatFrame) {
  if (static_cast<int32_t>(static_cast<uint32_t>(nextRepeat) - static_cast<uint32_t>(frame)) < 0)
    return frameAfter(frame, repeatFrame);
  return repeatAfter(nextRepeat, frame, repeatFrame);
}

void recomputeButton(uint8_t player, uint32_t port) {
  ButtonPortState& s = players[player].buttons[port];
  bool combined = false;
  for (uint32_t id : s.mappingIds) {
    const ButtonMapping& m = findOrCreateButtonMapping(id);
    if (m.isToggle || !m.canConcede) return;
    combined = combined || m.active;
  }
  if (combined == s.combined) return;
  s.combined = combined;
  buttonOutput(player, port);
}

void recomputeAxis(uint8_t player, uint32_t port) {
  AxisPortState& s = players[player].axes[port];
  double combined = 0.0, best = 0.0;
  for (uint32_t id : s.mappingIds) {
    const AxisMapping& m = findOrCreateAxisMapping(id);
    if (m.isRelative || !m.canConcede) return;
    if (std::fabs(m.value) > best) {
      combined = m.value;
      best = std::fabs(m.value);
    }
  }
  if (!axisDiffers(combined, s.combined)) return;
  s.combined = combined;
  axisOutput(player, port);
}

// A mapping's id lives in the state of the player its source port drives (giving the
// port to another player takes it along); its removal looks in every player's state of
// that game port all the same, so no id can be left behind to hold a port.
template <class States, class Recompute>
void forgetMappingId(uint32_t id, uint32_t gamePort, int32_t sourceId, int32_t sourcePort, States statesOf,
                     Recompute recompute) {
  for (uint8_t player = 0; player < playerCount; ++player) {
    auto& states = statesOf(players[player]);
    if (gamePort >= states.size()) continue;
    auto& s = states[gamePort];
    auto at = std::find(s.mappingIds.begin(), s.mappingIds.end(), id);
    if (at == s.mappingIds.end()) continue;
    if (s.lastSourceId == sourceId && s.lastSourcePort == sourcePort) {
      s.lastSourceId = 0;
      s.lastSourcePort = -1;
    }
    s.mappingIds.erase(at);
    recompute(player, gamePort);
  }
}

void firstButtonEvaluation(ButtonMapping& m, uint8_t player, uint32_t port, double v) {
  ButtonPortState& s = players[player].buttons[port];
  const bool a = pressedBy(m, v);
  m.active = a;
  if (m.isToggle) {
    if (!a) return;
    s.combined = !s.combined;
    buttonOutput(player, port);
  } else if (m.canConcede) {
    if (!a || s.combined) return;
    s.combined = true;
    buttonOutput(player, port);
  } else if (s.combined != a) {
    s.combined = a;
    buttonOutput(player, port);
  }
}

void firstAxisEvaluation(AxisMapping& m, uint8_t player, uint32_t port, double v) {
  AxisPortState& s = players[player].axes[port];
  const bool inside = m.deadzone > std::fabs(v);
  const double x = mappedAxisValue(m, v);
  m.value = x;
  const double old = s.combined;
  if (inside) {
    if (m.isRelative || m.canConcede) return;
    s.combined = 0.0;
  } else if (m.isRelative) {
    if (x == 0.0) return;
    s.combined += x;
    axisOutput(player, port);
    return;
  } else if (m.canConcede) {
    if (x == 0.0) return;
    s.combined = strongestAxisValue(s.mappingIds, x);
  } else {
    s.combined = x;
  }
  if (axisDiffers(s.combined, old)) axisOutput(player, port);
}

// What the walks over one source port's mappings need of each kind of game port: the
// same walk serves buttons and axes, so a change to how mappings are kept or removed
// reaches both.
struct ButtonSide {
  using Mapping = ButtonMapping;
  using Config = ButtonMappingConfig;
  static std::map<uint32_t, ButtonMapping>& mappings() { return buttonMappings; }
  static std::vector<uint32_t>& ids(PortMappings& entry) { return entry.buttonIds; }
  static std::vector<Config>& configs(PortMappingUpdate& u) { return u.buttons; }
  static std::vector<ButtonPortState>& states(Player& player) { return player.buttons; }
  static uint32_t portCount() { return buttonPortCount; }
  static uint32_t takeId() { return nextButtonMappingId++; }
  static void reconfigure(ButtonMapping& m, const Config& config, int32_t frame, double v) {
    m.cutoff = config.cutoff;
    m.isInverted = config.isInverted;
    m.isToggle = config.isToggle;
    m.canConcede = config.canConcede;
    m.repeatFrame = config.repeatFrame;
    m.nextRepeat = buttonRepeatAfter(m.nextRepeat, frame, m.repeatFrame);
    m.active = pressedBy(m, v);
  }
  static ButtonMapping made(const Config& config, uint32_t g) {
    return ButtonMapping{config.cutoff, config.isInverted, config.isToggle, config.canConcede, config.repeatFrame, 0,
                         false, g};
  }
  static void recompute(uint8_t player, uint32_t port) { recomputeButton(player, port); }
  static void firstEvaluation(ButtonMapping& m, uint8_t player, uint32_t port, double v) {
    firstButtonEvaluation(m, player, port, v);
  }
};

struct AxisSide {
  using Mapping = AxisMapping;
  using Config = AxisMappingConfig;
  static std::map<uint32_t, AxisMapping>& mappings() { return axisMappings; }
  static std::vector<uint32_t>& ids(PortMappings& entry) { return entry.axisIds; }
  static std::vector<Config>& configs(PortMappingUpdate& u) { return u.axes; }
  static std::vector<AxisPortState>& states(Player& player) { return player.axes; }
  static uint32_t portCount() { return axisPortCount; }
  static uint32_t takeId() { return nextAxisMappingId++; }
  static void reconfigure(AxisMapping& m, const Config& config, int32_t frame, double v) {
    m.origin = config.origin;
    m.deadzone = config.deadzone;
    m.scale = config.scale;
    m.isRelative = config.isRelative;
    m.canConcede = config.canConcede;
    m.repeatFrame = config.repeatFrame;
    m.nextRepeat = repeatAfter(m.nextRepeat, frame, m.repeatFrame);
    m.value = mappedAxisValue(m, v);
  }
  static AxisMapping made(const Config& config, uint32_t g) {
    return AxisMapping{config.origin,      config.deadzone, config.scale, config.isRelative, config.canConcede,
                       config.repeatFrame, kIdleRepeat,     0.0,          g};
  }
  static void recompute(uint8_t player, uint32_t port) { recomputeAxis(player, port); }
  static void firstEvaluation(AxisMapping& m, uint8_t player, uint32_t port, double v) {
    firstAxisEvaluation(m, player, port, v);
  }
};

// The port's mappings of one kind whose game port the update names again take the new
// properties (the update's entry is used up); the others are removed.
template <class Side>
void keepOrRemoveMappings(int32_t sourceId, PortMappings& entry, PortMappingUpdate& u, uint8_t p, bool playerExists,
                          double v, int32_t frame) {
  std::vector<typename Side::Config>& configs = Side::configs(u);
  // A copy: removals change the entry's list while it is walked.
  const std::vector<uint32_t> ids = Side::ids(entry);
  for (uint32_t id : ids) {
    typename Side::Mapping& m = Side::mappings()[id];
    const uint32_t g = m.gamePort;
    auto config = std::find_if(configs.begin(), configs.end(),
                               [g](const typename Side::Config& c) { return static_cast<uint32_t>(c.gamePort) == g; });
    if (config != configs.end()) {
      Side::reconfigure(m, *config, frame, v);
      if (playerExists && g < Side::states(players[p]).size()) Side::recompute(p, g);
      configs.erase(config);
      continue;
    }
    Side::mappings().erase(id);
    std::erase(Side::ids(entry), id);
    forgetMappingId(id, g, sourceId, u.sourcePort, Side::states, Side::recompute);
  }
}

// Makes the mappings of one kind the update still holds. For a player the game does not
// have yet they are only recorded on the source port: raising the player count later
// gives them to the player with what the port holds then (followPlayerCount).
template <class Side>
void makeMappings(int32_t sourceId, PortMappings& entry, PortMappingUpdate& u, uint8_t p, bool playerExists,
                  double v) {
  std::vector<typename Side::Config>& configs = Side::configs(u);
  for (const typename Side::Config& config : configs) {
    const auto g = static_cast<uint32_t>(config.gamePort);
    if (g >= Side::portCount()) continue;
    const uint32_t id = Side::takeId();
    typename Side::Mapping& m = Side::mappings()[id];
    m = Side::made(config, g);
    Side::ids(entry).push_back(id);
    if (!playerExists || g >= Side::states(players[p]).size()) continue;
    auto& s = Side::states(players[p])[g];
    s.mappingIds.push_back(id);
    s.lastSourceId = sourceId;
    s.lastSourcePort = u.sourcePort;
    Side::firstEvaluation(m, p, g, v);
  }
}

void applyPortUpdate(int32_t sourceId, InputSource& source, PortMappingUpdate u, int32_t frame) {
  if (u.sourcePort < 0 || static_cast<size_t>(u.sourcePort) >= source.portValues.size()) return;
  const auto q = static_cast<uint32_t>(u.sourcePort);
  const uint8_t p = source.portPlayer[q];
  // A source port given to a player the game does not have drives nobody until the game
  // has that player: its mappings are made, changed and taken away, but no port state
  // holds them.
  const bool playerExists = p < playerCount;
  const double v = source.portValues[q];
  PortMappings& entry = source.portMappings[q];

  keepOrRemoveMappings<ButtonSide>(sourceId, entry, u, p, playerExists, v, frame);
  keepOrRemoveMappings<AxisSide>(sourceId, entry, u, p, playerExists, v, frame);
  makeMappings<ButtonSide>(sourceId, entry, u, p, playerExists, v);
  makeMappings<AxisSide>(sourceId, entry, u, p, playerExists, v);
  if (entry.buttonIds.empty() && entry.axisIds.empty()) source.portMappings.erase(q);
}

}  // namespace

void applyMappingUpdates(int32_t frame) {
  // Updates queued while these run (by a transform) wait for the next application.
  std::vector<SourceMappingUpdate> queue = std::move(mappingUpdateQueue);
  mappingUpdateQueue.clear();
  if (!inputSources.empty()) {
    for (SourceMappingUpdate& update : queue) {
      InputSource* source = findInputSource(static_cast<uint32_t>(update.sourceId));
      if (source == nullptr) continue;
      for (PortMappingUpdate& port : update.ports) applyPortUpdate(update.sourceId, *source, std::move(port), frame);
    }
  }
  runPendingTransforms();
}

void resetMappings() {
  buttonMappings.clear();
  axisMappings.clear();
  nextButtonMappingId = nextAxisMappingId = 0;
  mappingUpdateQueue.clear();
  mappingsChanged = false;
}

}  // namespace qv
