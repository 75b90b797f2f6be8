#include "input/transforms.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <string>

#include "core/log.h"
#include "input/input_source.h"
#include "input/players.h"
#include "script/protected_call.h"

namespace qv {

std::map<uint32_t, InputTransform> inputTransforms;
uint32_t nextTransformId = 1;
std::set<std::pair<uint32_t, uint8_t>> pendingTransforms;

namespace {

// Transforms being called, nested (a transform's own calls can run the pending ones).
int transformDepth = 0;

// Differs the way the engine compares axis values: a NaN always differs.
bool axisDiffers(double a, double b) { return !(a == b); }

uint32_t transformOf(const std::vector<uint32_t>& ids, uint32_t port) { return port < ids.size() ? ids[port] : 0; }

void showButton(ButtonPortState& state, bool held) {
  if (held == state.isHeld) return;
  if (!inputWorkRunning) {
    state.isHeld = held;  // its edge shows in the next step
    return;
  }
  if (held)
    state.wasPressed = true;
  else
    state.wasReleased = true;
  state.isHeld = held;
}

void showAxis(AxisPortState& state, double value) {
  if (!axisDiffers(value, state.current)) return;
  state.current = value;
  if (inputWorkRunning) state.changed = true;  // between steps the next step shows the change
}

double clampAxis(double value) {
  if (std::isnan(value)) return value;
  return value < -1.0 ? -1.0 : value > 1.0 ? 1.0 : value;
}

}  // namespace

void buttonOutput(uint8_t player, uint32_t port) {
  if (const uint32_t id = transformOf(buttonTransformIds, port)) {
    pendingTransforms.insert({id, player});
    return;
  }
  ButtonPortState& state = players[player].buttons[port];
  showButton(state, state.combined);
}

void axisOutput(uint8_t player, uint32_t port) {
  if (const uint32_t id = transformOf(axisTransformIds, port)) {
    pendingTransforms.insert({id, player});
    return;
  }
  AxisPortState& state = players[player].axes[port];
  showAxis(state, clampAxis(state.combined));
}

void removeInputTransform(uint32_t id) {
  auto found = inputTransforms.find(id);
  if (found == inputTransforms.end()) return;
  for (const TransformPort& port : found->second.ports) {
    std::vector<uint32_t>& ids = port.isButton ? buttonTransformIds : axisTransformIds;
    if (port.index < ids.size() && ids[port.index] == id) ids[port.index] = 0;
  }
  if (inputLuaState && found->second.functionRef != 0)
    luaL_unref(inputLuaState, LUA_REGISTRYINDEX, found->second.functionRef);
  inputTransforms.erase(found);
}

uint32_t bindInputTransform(const std::vector<TransformPort>& ports, int functionRef) {
  for (const TransformPort& port : ports) {
    const std::vector<uint32_t>& ids = port.isButton ? buttonTransformIds : axisTransformIds;
    if (const uint32_t holder = transformOf(ids, port.index)) removeInputTransform(holder);
  }
  if (functionRef == 0) return 0;
  const uint32_t id = nextTransformId++;
  inputTransforms[id] = {functionRef, ports};
  for (const TransformPort& port : ports) {
    std::vector<uint32_t>& ids = port.isButton ? buttonTransformIds : axisTransformIds;
    if (port.index < ids.size()) ids[port.index] = id;
  }
  return id;
}

void runInputTransform(uint32_t id, uint8_t player) {
  lua_State* L = inputLuaState;
  auto found = inputTransforms.find(id);
  if (L == nullptr || found == inputTransforms.end() || player >= playerCount) return;
  // The function may rebind transforms or change the ports' mappings: what it is called
  // with and for is copied first.
  const std::vector<TransformPort> ports = found->second.ports;
  if (ports.empty()) return;
  // One argument per port: a group of many ports needs more stack than Lua promises, and
  // the pushes below would write past its end unchecked.
  if (ports.size() >= static_cast<size_t>(INT_MAX) || !lua_checkstack(L, static_cast<int>(ports.size()) + 1)) {
    logWarning("setInputTransform: stack overflow (" + std::to_string(ports.size()) + " ports)");
    return;
  }
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, found->second.functionRef);
  {
    const Player& state = players[player];
    for (const TransformPort& port : ports) {
      if (port.isButton)
        lua_pushnumber(L, port.index < state.buttons.size() && state.buttons[port.index].combined ? 1 : 0);
      else
        lua_pushnumber(L, port.index < state.axes.size() ? state.axes[port.index].combined : 0.0);
    }
  }
  const int count = static_cast<int>(ports.size());
  ++transformDepth;
  const bool called = callProtected(L, count, count, "setInputTransform");
  --transformDepth;
  if (!called) return;
  // A transform that unbound itself, or dropped its player, writes nothing back.
  if (inputTransforms.count(id) && player < playerCount) {
    Player& state = players[player];
    for (int i = 0; i < count; ++i) {
      const int result = top + 1 + i;
      const TransformPort& port = ports[static_cast<size_t>(i)];
      if (port.isButton) {
        if (port.index >= state.buttons.size()) continue;
        ButtonPortState& button = state.buttons[port.index];
        bool combined, shown;
        if (lua_istable(L, result)) {
          lua_rawgeti(L, result, 1);
          combined = lua_toboolean(L, -1);
          lua_rawgeti(L, result, 2);
          shown = lua_toboolean(L, -1);
          lua_pop(L, 2);
        } else {
          combined = shown = lua_toboolean(L, result);
        }
        button.combined = combined;
        showButton(button, shown);
      } else {
        if (port.index >= state.axes.size()) continue;
        AxisPortState& axis = state.axes[port.index];
        double combined, shown;
        if (lua_istable(L, result)) {
          lua_rawgeti(L, result, 1);
          combined = lua_tonumberx(L, -1, nullptr);
          lua_rawgeti(L, result, 2);
          shown = lua_tonumberx(L, -1, nullptr);
          lua_pop(L, 2);
        } else {
          combined = shown = lua_tonumberx(L, result, nullptr);
        }
        axis.combined = combined;
        showAxis(axis, shown);
      }
    }
  }
  lua_settop(L, top);
}

bool inputTransformRunning() { return transformDepth > 0; }

void runPendingTransforms() {
  // A transform may queue, bind or unbind others while the set is walked: the walk goes
  // over a copy, and runInputTransform skips what is no longer bound.
  while (!pendingTransforms.empty()) {
    const std::set<std::pair<uint32_t, uint8_t>> walking = std::move(pendingTransforms);
    pendingTransforms.clear();
    for (const auto& [id, player] : walking) runInputTransform(id, player);
  }
}

void resetInputTransforms() {
  transformDepth = 0;
  inputTransforms.clear();
  nextTransformId = 1;
  pendingTransforms.clear();
}

}  // namespace qv
