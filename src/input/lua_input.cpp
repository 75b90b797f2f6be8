/*
 * Gives Lua scripts the input API as global functions and INPUT_ constants. A typical function
 * reads its arguments with the lua_input helpers, looks up a source or a player's port state and
 * pushes the answer. A missing source or port raises no error here: queries give a neutral value
 * such as an empty string, 0, -1 or false, and actions do nothing. The source lookups take no
 * hotplugMutex, so they belong on the game thread. registerInputApi also stores the Lua state that
 * later callbacks run in.
 */
#include "input/lua_input.h"

#include <set>

#include "core/user_events.h"
#include "input/input_plugin.h"
#include "input/input_source.h"
#include "input/input_step.h"
#include "input/lua_input_args.h"
#include "input/players.h"
#include "input/port_players.h"
#include "script/lua_registration.h"

namespace qv {
namespace {

using namespace lua_input;

// Scripts hold ids and never pointers, so an id may outlive its source; the result is then null
// and callers must check it.
InputSource* sourceAt(lua_State* L, int index) { return findInputSource(sourceArg(L, index)); }

// Passes the length along, so text containing a zero byte arrives whole.
void pushString(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

int luaSetOnNewInputSource(lua_State* L) {
  // The old function's registry reference is released before anything else, so nil or no argument
  // simply leaves no function set.
  if (newSourceCallback != 0) {
    luaL_unref(L, LUA_REGISTRYINDEX, newSourceCallback);
    newSourceCallback = 0;
  }
  if (lua_isnoneornil(L, 1)) return 0;
  // luaL_ref takes the value on top of the stack, so extra arguments are dropped to bring the
  // function there.
  lua_settop(L, 1);
  newSourceCallback = luaL_ref(L, LUA_REGISTRYINDEX);
  // Every source there is now, then (from the hot-plug) every source added later.
  for (int32_t id : listInputSourceIds()) {
    // The function may unset itself from inside its own call; the walk then ends.
    if (newSourceCallback == 0) break;
    offerSourceToScript(id);
  }
  return 0;
}

// Returns an array counted from 1, with the ids in ascending order.
int luaGetInputSources(lua_State* L) {
  lua_createtable(L, static_cast<int>(inputSources.size()), 0);
  lua_Integer i = 1;
  for (const auto& entry : inputSources) {
    lua_pushinteger(L, static_cast<lua_Integer>(entry.first));
    lua_rawseti(L, -2, i++);
  }
  return 1;
}

int luaGetInputSourceType(lua_State* L) {
  const InputSource* source = sourceAt(L, 1);
  // A missing source answers 14, which differs from INPUT_OTHER (13), the answer for a source of
  // no particular kind.
  lua_pushnumber(L, source ? source->kind : INPUT_NO_SOURCE);
  return 1;
}

int luaGetInputSourceName(lua_State* L) {
  const InputSource* source = sourceAt(L, 1);
  pushString(L, source ? source->name : std::string());
  return 1;
}

int luaGetInputSourceFullName(lua_State* L) {
  const InputSource* source = sourceAt(L, 1);
  pushString(L, source ? source->fullName : std::string());
  return 1;
}

int luaGetInputSourceNumPorts(lua_State* L) {
  const InputSource* source = sourceAt(L, 1);
  // Counts distinct names, so ports that share a name count once.
  lua_pushnumber(L, source ? static_cast<double>(source->portIndexByName.size()) : 0.0);
  return 1;
}

// Scripts count ports from 1 and the source from 0: port 3 looks up index 2, and port 0 looks up
// -1, which matches no name and gives an empty string.
int luaGetInputSourcePortName(lua_State* L) {
  const InputSource* source = sourceAt(L, 1);
  // Counted from 1 here; 0 and below name no port.
  const auto index = luaToInteger<int64_t>(numberArg(L, 2) - 1.0);
  pushString(L, source ? portNameOf(*source, index) : std::string());
  return 1;
}

int luaGetInputSourceBatteryLevel(lua_State* L) {
  InputSource* source = sourceAt(L, 1);
  double level = -1.0;
  if (source) {
    // The lock covers only the copy, so no Lua call runs while it is held. A missing source gives
    // the same -1 as a device that reports no battery.
    std::lock_guard lock(source->mutex);
    level = source->batteryLevel;
  }
  lua_pushnumber(L, level);
  return 1;
}

int luaInputSourceHasRumble(lua_State* L) {
  const InputSource* source = sourceAt(L, 1);
  lua_pushboolean(L, source && source->hasRumble);
  return 1;
}

// rumbleSource(source, strength 0..1, seconds): the device belongs to the main thread,
// so the request travels there as a window command. A rumble lasts at most a minute.
int luaRumbleSource(lua_State* L) {
  const uint32_t id = sourceArg(L, 1);
  const double strength = numberArg(L, 2);
  const double seconds = numberArg(L, 3);
  const InputSource* source = findInputSource(id);
  if (source == nullptr || !source->hasRumble) return 0;
  // Both values are clamped before the casts below, because converting a double outside the
  // integer type's range is undefined. Written as "greater than 0", the test also sends NaN to 0.
  const double clampedStrength = strength > 0.0 ? (strength < 1.0 ? strength : 1.0) : 0.0;  // NaN: 0
  const double clampedSeconds = seconds > 0.0 ? (seconds < 60.0 ? seconds : 60.0) : 0.0;
  // The casts cut off fractions: strength 0.5 becomes 32767, and 1.5 seconds become 1500
  // milliseconds.
  postRumble(static_cast<int32_t>(id), static_cast<uint16_t>(clampedStrength * 65535.0),
             static_cast<uint32_t>(clampedSeconds * 1000.0));
  return 0;
}

// Bytes from scripts never reach a device: what a device does with raw reports is
// beyond what the engine can vouch for.
int luaSendInputSourceData(lua_State*) { return 0; }

int luaSetMaxPlayers(lua_State* L) {
  // Goes through requestPlayerCount because the caller may be a transform, run while the step is
  // walking the players; the change then waits until that work is done.
  requestPlayerCount(playerArg(L, 1));
  return 0;
}

// Returns two values, the source id and the 0-based port. getInputSourcePortName counts from 1, so
// the port needs 1 added before it is passed there.
int luaGetLastInputUsed(lua_State* L) {
  const LastInput last = findLastInputUsed(stringArg(L, 1), optionalPlayer(L, 2));
  lua_pushnumber(L, last.sourceId);
  // Read as unsigned, so a port of -1 reaches the script as 4294967295.
  lua_pushnumber(L, static_cast<uint32_t>(last.sourcePort));
  return 2;
}

int luaGetLastInputName(lua_State* L) {
  const LastInput last = findLastInputUsed(stringArg(L, 1), optionalPlayer(L, 2));
  // The name is looked up now, not remembered from the input, so it is empty once the source has
  // been removed.
  pushString(L, getPortName(static_cast<uint32_t>(last.sourceId), last.sourcePort));
  return 1;
}

// The port is given by name; an unknown source or name changes nothing.
int luaAssignInputToPlayer(lua_State* L) {
  InputSource* source = sourceAt(L, 1);
  if (source == nullptr) return 0;
  auto port = source->portIndexByName.find(stringArg(L, 2));
  if (port == source->portIndexByName.end()) return 0;
  assignPortToPlayer(*source, static_cast<uint32_t>(port->second), playerArg(L, 3));
  return 0;
}

int luaAssignSourceToPlayer(lua_State* L) {
  InputSource* source = sourceAt(L, 1);
  if (source == nullptr) return 0;
  const uint8_t player = playerArg(L, 2);
  // Walks the ports by index and not by name, so a port whose name a later one took over is
  // assigned too.
  for (uint32_t port = 0; port < source->portPlayer.size(); ++port) assignPortToPlayer(*source, port, player);
  return 0;
}

// Counts the different players that named ports are assigned to, whether or not anything is
// pressed. New ports start with player 0, so one fresh source with ports gives 1, and moving one
// of its several ports to another player gives 2.
int luaGetNumActivePlayers(lua_State* L) {
  std::set<uint8_t> seen;
  for (const auto& entry : inputSources)
    for (const auto& [name, index] : entry.second->portIndexByName)
      seen.insert(entry.second->portPlayer[static_cast<size_t>(index)]);
  lua_pushnumber(L, static_cast<double>(seen.size()));
  return 1;
}

// The flag is a template argument, so each one yields a plain function with the signature Lua
// expects, ready for the table below. An unknown port or player reads as false.
template <bool ButtonPortState::*flag>
int buttonFlag(lua_State* L) {
  const ButtonPortState* state = findButtonState(stringArg(L, 1), optionalPlayer(L, 2));
  lua_pushboolean(L, state && state->*flag);
  return 1;
}

// The field's type picks the Lua type at compile time: a bool is pushed as a boolean, a double as
// a number. Without a state they are false and 0.
template <class Field, Field AxisPortState::*field>
int axisField(lua_State* L) {
  const AxisPortState* state = findAxisState(stringArg(L, 1), optionalPlayer(L, 2));
  if constexpr (std::is_same_v<Field, bool>)
    lua_pushboolean(L, state && state->*field);
  else
    lua_pushnumber(L, state ? state->*field : 0.0);
  return 1;
}

// The left-hand names are what scripts call, so renaming one breaks the scripts that use it.
constexpr LuaGlobal inputGlobals[] = {
    {"setInputPorts", luaSetInputPorts},
    {"setInputTransform", luaSetInputTransform},
    {"setOnNewInputSource", luaSetOnNewInputSource},
    {"getInputSources", luaGetInputSources},
    {"getInputSourceType", luaGetInputSourceType},
    {"getInputSourceName", luaGetInputSourceName},
    {"getInputSourceFullName", luaGetInputSourceFullName},
    {"getInputSourceNumPorts", luaGetInputSourceNumPorts},
    {"getInputSourcePortName", luaGetInputSourcePortName},
    {"getInputSourceBatteryLevel", luaGetInputSourceBatteryLevel},
    {"inputSourceHasRumble", luaInputSourceHasRumble},
    {"rumbleSource", luaRumbleSource},
    {"sendInputSourceData", luaSendInputSourceData},
    {"setMaxPlayers", luaSetMaxPlayers},
    {"getLastInputUsed", luaGetLastInputUsed},
    {"getLastInputName", luaGetLastInputName},
    {"assignInputToPlayer", luaAssignInputToPlayer},
    {"assignSourceToPlayer", luaAssignSourceToPlayer},
    {"getNumActivePlayers", luaGetNumActivePlayers},
    {"getMapping", luaGetMapping},
    {"getReverseMapping", luaGetReverseMapping},
    {"updateMapping", luaUpdateMapping},
    {"startNewInputSense", luaStartNewInputSense},
    {"checkNewInputSense", luaCheckNewInputSense},
    {"endNewInputSense", luaEndNewInputSense},
    {"isHeld", buttonFlag<&ButtonPortState::isHeld>},
    {"wasHeld", buttonFlag<&ButtonPortState::wasHeld>},
    {"wasPressed", buttonFlag<&ButtonPortState::wasPressed>},
    {"wasReleased", buttonFlag<&ButtonPortState::wasReleased>},
    {"getAxis", axisField<double, &AxisPortState::current>},
    {"getAxisPrevious", axisField<double, &AxisPortState::previous>},
    {"axisChanged", axisField<bool, &AxisPortState::changed>},
    {"sendInput", luaSendInput},
    {"getInputData", luaGetInputData},
    {"receivedInputData", luaReceivedInputData},
};

// These are the values getInputSourceType answers with. INPUT_GUITAR and INPUT_NO_SOURCE are not
// listed, so scripts meet them only as the numbers 10 and 14.
constexpr LuaInteger inputConstants[] = {
    {"INPUT_SYSTEM", INPUT_SYSTEM},         {"INPUT_KEYBOARD", INPUT_KEYBOARD},
    {"INPUT_MOUSE", INPUT_MOUSE},           {"INPUT_TOUCH", INPUT_TOUCH},
    {"INPUT_GAMEPAD", INPUT_GAMEPAD},       {"INPUT_ARCADE_PAD", INPUT_ARCADE_PAD},
    {"INPUT_ARCADE_STICK", INPUT_ARCADE_STICK}, {"INPUT_DANCE_PAD", INPUT_DANCE_PAD},
    {"INPUT_DRUM_KIT", INPUT_DRUM_KIT},     {"INPUT_FLIGHT_STICK", INPUT_FLIGHT_STICK},
    {"INPUT_THROTTLE", INPUT_THROTTLE},     {"INPUT_WHEEL", INPUT_WHEEL},
    {"INPUT_OTHER", INPUT_OTHER},
};

}  // namespace

// The state is stored first, since offerSourceToScript does nothing while it is null. resetInput
// clears it again, so this must be called anew after a reset.
void registerInputApi(lua_State* L) {
  inputLuaState = L;
  plugInputSubsystem();
  registerLuaGlobals(L, inputGlobals);
  registerLuaIntegers(L, inputConstants);
}

}  // namespace qv
