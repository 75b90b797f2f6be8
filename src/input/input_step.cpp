#include "input/input_step.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/input_changes.h"
#include "input/input_source.h"
#include "input/mappings.h"
#include "input/players.h"
#include "input/transforms.h"

namespace qv {
namespace {

// A count asked for by a transform: the step's walks over the players are under way then.
std::optional<int64_t> deferredPlayerCount;

// The button mappings changed within the time stamp being drained are marked with the
// group's number (a new number empties the set without touching a mapping): a second
// change of one of them runs its port's transform first, so the first is not lost.
uint64_t drainGroup = 0;

uint32_t transformOf(const std::vector<uint32_t>& ids, uint32_t port) { return port < ids.size() ? ids[port] : 0; }

// The state of game port g that an input change reaches through a mapping, with the
// change noted as the port's last input; null when the player has no such port.
// What one source port hands its mappings: the change, and the port's value after it
// (the change's own value, but for wheel notches and moves the sum of the step's so far).
// Their fall back to 0 reaches the mappings too, but is no input of its own: the
// ports keep the input that last drove them.
struct Feed {
  const InputChange& r;
  double portValue;
  bool notesInput = true;
};

template <class State>
State* reachedPort(std::vector<State>& states, uint32_t g, const Feed& feed) {
  if (g >= states.size()) return nullptr;
  State& s = states[g];
  if (feed.notesInput) {
    s.lastSourceId = feed.r.sourceId;
    s.lastSourcePort = feed.r.port;
  }
  return &s;
}

void feedButton(uint32_t id, uint8_t p, const Feed& feed, int32_t frame) {
  ButtonMapping& m = findOrCreateButtonMapping(id);
  const uint32_t g = m.gamePort;
  if (reachedPort(players[p].buttons, g, feed) == nullptr) return;
  const uint32_t t = transformOf(buttonTransformIds, g);
  if (t != 0 && m.changedInGroup == drainGroup) runInputTransform(t, p);
  if (p >= playerCount || g >= players[p].buttons.size()) return;  // the transform cannot shrink them; be sure
  ButtonPortState& s = players[p].buttons[g];

  const bool a = pressedBy(m, feed.portValue);
  if (m.canConcede && a == m.active) return;
  m.active = a;
  if (m.isToggle) {
    if (!a) return;
    m.nextRepeat = frameAfter(frame, m.repeatFrame);
    s.combined = !s.combined;
  } else if (!a) {
    if (!letGoOfButton(s, m.canConcede)) return;
  } else {
    m.nextRepeat = frameAfter(frame, m.repeatFrame);
    if (!takeHoldOfButton(s)) return;
  }
  buttonOutput(p, g);
  m.changedInGroup = drainGroup;
}

void feedAxis(uint32_t id, uint8_t p, const Feed& feed, int32_t frame) {
  AxisMapping& m = findOrCreateAxisMapping(id);
  const uint32_t g = m.gamePort;
  AxisPortState* reached = reachedPort(players[p].axes, g, feed);
  if (reached == nullptr) return;
  AxisPortState& s = *reached;
  // Inside the dead zone x is 0: a relative mapping stops there, an absolute one gives 0.
  // A relative mapping adds each change (each notch counts once); the others follow the
  // port's value.
  const double x = mappedAxisValue(m, m.isRelative ? feed.r.value : feed.portValue);

  if (m.isRelative) {
    m.value = x;
    if (x == 0.0) {
      m.nextRepeat = kIdleRepeat;
      return;
    }
    if (m.repeatFrame != 0) {
      if (frame < m.nextRepeat) return;
      m.nextRepeat = frameAfter(frame, m.repeatFrame);
    }
    s.combined += x;
    axisOutput(p, g);
    return;
  }

  const double old = s.combined;
  if (m.canConcede) {
    if (x == m.value) return;
    m.value = x;
    s.combined = strongestAxisValue(s.mappingIds, x);
    if (s.combined == old) return;
  } else {
    m.value = x;
    s.combined = x;
    if (!(s.combined != old)) return;
  }
  axisOutput(p, g);
}

// The source ports that wheel notches and moves reached since the last evaluated step began; the
// next one sets them back to 0 before anything else.
std::vector<std::pair<int32_t, uint32_t>> impulsePorts;

void noteImpulsePort(int32_t sourceId, uint32_t port) {
  const std::pair<int32_t, uint32_t> key{sourceId, port};
  if (std::find(impulsePorts.begin(), impulsePorts.end(), key) == impulsePorts.end()) impulsePorts.push_back(key);
}

void feedMappings(InputSource& source, uint32_t port, const Feed& feed, int32_t frame) {
  auto mapped = source.portMappings.find(port);
  if (mapped == source.portMappings.end()) return;
  const uint8_t p = source.portPlayer[port];
  // A port given to a player the game does not have keeps its value and drives nobody.
  if (p >= playerCount) return;
  // Walked in place: only applyMappingUpdates changes these lists, and nothing a
  // transform run from here can call applies the mapping queue.
  for (uint32_t id : mapped->second.buttonIds) feedButton(id, p, feed, frame);
  for (uint32_t id : mapped->second.axisIds) feedAxis(id, p, feed, frame);
}

void applyChange(const InputChange& r, int32_t frame) {
  InputSource* source = findInputSource(static_cast<uint32_t>(r.sourceId));
  if (source == nullptr) return;
  // Unsigned, so a negative port is out of range too (the mouse's port 255 for its
  // sixth button and up never reaches a value).
  const auto port = static_cast<uint32_t>(r.port);
  if (port >= source->portValues.size()) return;
  double& value = source->portValues[port];
  if (r.impulse) {
    value += r.value;
    noteImpulsePort(r.sourceId, port);
  } else {
    value = r.value;
  }
  feedMappings(*source, port, {r, value, true}, frame);
}

// The wheel's notches and the moves of the last evaluated step end: their ports read 0
// again, so a button mapped to the wheel is released (and pressed anew by the next
// notch), an absolute axis falls back to 0 and a relative one stops adding.
void endImpulses(int32_t frame) {
  if (impulsePorts.empty()) return;
  ++drainGroup;
  for (const auto& [sourceId, port] : impulsePorts) {
    InputSource* source = findInputSource(static_cast<uint32_t>(sourceId));
    if (source == nullptr || port >= source->portValues.size()) continue;
    source->portValues[port] = 0.0;
    const InputChange fall{sourceId, static_cast<int32_t>(port), 0.0, 0};
    feedMappings(*source, port, {fall, 0.0, false}, frame);
  }
  impulsePorts.clear();
  ++drainGroup;
  runPendingTransforms();
}


void drainInputChanges(uint32_t stepTime, int32_t frame) {
  std::lock_guard lock(inputChangeMutex);
  std::vector<InputChange>& pending = pendingInputChanges;
  if (pending.empty() || stampAfter(pending.front().time, stepTime)) return;
  uint32_t groupTime = pending.front().time;
  ++drainGroup;
  size_t used = 0;
  while (used < pending.size()) {
    const InputChange r = pending[used];
    applyChange(r, frame);
    ++used;
    if (used == pending.size()) break;
    const uint32_t next = pending[used].time;
    if (stampAfter(next, groupTime)) {
      runPendingTransforms();
      ++drainGroup;
      groupTime = next;
      if (stampAfter(groupTime, stepTime)) break;
    }
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  ++drainGroup;
}

void repeatButtons(uint8_t p, int32_t frame) {
  for (uint32_t g = 0; g < buttonPortCount && g < players[p].buttons.size(); ++g) {
    const uint32_t t = transformOf(buttonTransformIds, g);
    // By index: a transform run below cannot change the list (only mapping updates do,
    // and nothing a transform calls applies them), but the walk need not rely on that.
    for (size_t i = 0; i < players[p].buttons[g].mappingIds.size(); ++i) {
      ButtonMapping& m = findOrCreateButtonMapping(players[p].buttons[g].mappingIds[i]);
      if (!m.active || m.repeatFrame == 0 || frame != m.nextRepeat) continue;
      if (p >= playerCount) return;  // a transform run below cannot drop players, but stay safe
      ButtonPortState& s = players[p].buttons[g];
      if (m.isToggle) {
        m.nextRepeat = frameAfter(frame, m.repeatFrame);
        s.combined = !s.combined;
        buttonOutput(p, g);
        continue;
      }
      m.active = false;
      if (letGoOfButton(s, m.canConcede)) {
        if (t != 0) {
          runInputTransform(t, p);
        } else if (s.isHeld) {
          s.wasReleased = true;
          s.isHeld = false;
        }
      }
      ButtonPortState& after = players[p].buttons[g];
      m.active = true;
      m.nextRepeat = frameAfter(frame, m.repeatFrame);
      if (takeHoldOfButton(after)) buttonOutput(p, g);
    }
  }
}

void repeatAxes(uint8_t p, int32_t frame) {
  for (uint32_t g = 0; g < axisPortCount && g < players[p].axes.size(); ++g) {
    for (uint32_t id : players[p].axes[g].mappingIds) {
      AxisMapping& m = findOrCreateAxisMapping(id);
      if (m.repeatFrame == 0 || frame != m.nextRepeat) continue;
      m.nextRepeat = frameAfter(frame, m.repeatFrame);
      players[p].axes[g].combined += m.value;
      axisOutput(p, g);
    }
  }
}

void applyVirtualInput(uint8_t p) {
  Player& P = players[p];
  for (const VirtualButtonInput& input : P.virtualButtons) {
    if (input.port >= P.buttons.size()) continue;
    ButtonPortState& s = P.buttons[input.port];
    const bool next = input.relative ? (input.value != s.combined) : input.value;
    if (next == s.combined) continue;
    s.combined = next;
    buttonOutput(p, input.port);
  }
  for (const VirtualAxisInput& input : P.virtualAxes) {
    if (input.port >= P.axes.size()) continue;
    AxisPortState& s = P.axes[input.port];
    const double old = s.combined;
    s.combined = input.relative ? input.value + old : input.value;
    if (!(s.combined == old)) axisOutput(p, input.port);
  }
  P.virtualButtons.clear();
  P.virtualAxes.clear();
}

// wasHeld and previous take the states the last step's input work left; the step's own
// flags start with what changed since then (a port given to another player between steps).
void startPortStates() {
  for (Player& player : players) {
    for (ButtonPortState& s : player.buttons) {
      s.wasHeld = s.heldAfterStep;
      s.wasPressed = s.isHeld && !s.heldAfterStep;
      s.wasReleased = !s.isHeld && s.heldAfterStep;
    }
    for (AxisPortState& s : player.axes) {
      s.previous = s.currentAfterStep;
      s.changed = !(s.current == s.currentAfterStep) && !(std::isnan(s.current) && std::isnan(s.currentAfterStep));
    }
  }
}

void keepStatesAfterStep() {
  for (Player& player : players) {
    for (ButtonPortState& s : player.buttons) s.heldAfterStep = s.isHeld;
    for (AxisPortState& s : player.axes) s.currentAfterStep = s.current;
  }
}

bool gateOpen(int32_t frame) {
  // The frame number wraps after 2^32 steps; read unsigned, the gate never closes again.
  return static_cast<uint32_t>(frame) >= kInputGateFrames || mappingsChanged;
}

void evaluateStep(uint32_t stepTime, int32_t frame) {
  // Before the mapping updates: a mapping made of the wheel after a notch (a rebinding
  // screen that sensed it) starts from 0, not from the notch it was made for.
  endImpulses(frame);
  applyMappingUpdates(frame);
  drainInputChanges(stepTime, frame);
  runPendingTransforms();
  for (uint8_t p = 0; p < playerCount; ++p) {
    repeatButtons(p, frame);
    repeatAxes(p, frame);
  }
  runPendingTransforms();
  for (uint8_t p = 0; p < playerCount; ++p) applyVirtualInput(p);
  runPendingTransforms();
}

}  // namespace

void updateInput(uint32_t stepTime, int32_t frame) {
  inputWorkRunning = true;
  // The port states start the step before anything of the step can change them: the
  // press of a mapping made while its key is held, and the release of the ports a
  // removed device held, then show in this step instead of being cleared at once.
  const bool startedBefore = gateOpen(frame);
  if (startedBefore) startPortStates();
  applyInputHotplug(stepTime, frame);
  if (gateOpen(frame)) {
    if (!startedBefore) startPortStates();
    evaluateStep(stepTime, frame);
  }
  if (deferredPlayerCount) {
    const int64_t count = *deferredPlayerCount;
    deferredPlayerCount.reset();
    setPlayerCount(count);
  }
  keepStatesAfterStep();
  inputWorkRunning = false;
}

void resetInputStep() {
  impulsePorts.clear();
  deferredPlayerCount.reset();
}

void requestPlayerCount(int64_t n) {
  // The new-source function runs inside the step too, but between the walks: a pad that
  // joins there becomes its player at once, so its mappings find the player.
  if (inputTransformRunning())
    deferredPlayerCount = n;
  else
    setPlayerCount(n);
}

}  // namespace qv
