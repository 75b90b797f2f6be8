// Transforms, new-input sense and virtual input in the Lua input API.
#include "input/input_source.h"
#include "input/lua_input_args.h"
#include "input/new_input_sense.h"
#include "input/players.h"
#include "input/transforms.h"
#include "core/log.h"
#include "script/arg_checks.h"
#include "script/protected_call.h"
#include "script/script_place.h"

namespace qv::lua_input {

// The last argument is set aside for the function and never read as a port name, even when it is
// something else. Names that match no game port are left out, and the binding goes ahead with the
// rest.
int luaSetInputTransform(lua_State* L) {
  const int n = lua_gettop(L);
  std::vector<TransformPort> ports;
  for (int i = 1; i < n; ++i) {
    const std::string name = stringArg(L, i);
    const FoundPort port = findPort(name);
    if (port.exists) {
      ports.push_back({port.isButton, port.index});
    } else if (!portsDefined) {
      // Before the game's ports exist no name is one: the transform would never run.
      logWarning("WARNING: " + scriptErrorPrefix(L) + "no game ports yet, so \"" + name +
                 "\" binds nothing: call setInputPorts first");
    }
  }
  // Stays 0 when the last argument is not a function; luaL_ref does not return 0 for one.
  int functionRef = 0;
  if (n > 0 && lua_isfunction(L, n)) {
    // luaL_ref pops what it stores, so it gets a copy. The registry entry keeps the function from
    // being collected.
    lua_pushvalue(L, n);
    functionRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  bindInputTransform(ports, functionRef);
  return 0;
}

int luaStartNewInputSense(lua_State* L) {
  // Runs before the argument is checked, so a call that ends in an error has dropped the old
  // baselines too.
  clearSenseBaselines();
  if (lua_isnoneornil(L, 1)) {
    senseAllSources();
    return 0;
  }
  // Tests the actual type: the string "3" is refused here, though inside a table it is read as
  // source 3.
  if (lua_type(L, 1) == LUA_TNUMBER) {
    if (!senseSource(sourceArg(L, 1))) raiseScriptError(L, "invalid input source");
    return 0;
  }
  if (!isPlainTable(L, 1)) raiseScriptError(L, "invalid input source");
  lua_settop(L, 1);
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    // Stops at the first refused value; those before it have already been handed to senseSource.
    if (!senseSource(sourceArg(L, -1))) raiseScriptError(L, "invalid input source");
    lua_pop(L, 1);
  }
  return 0;
}

// Returns a list of tables with source and port fields. A missing argument is passed on as 0.
int luaCheckNewInputSense(lua_State* L) {
  const std::vector<SensedPort> sensed = checkNewInputSense(numberArg(L, 1));
  lua_createtable(L, static_cast<int>(sensed.size()), 0);
  lua_Integer i = 1;
  for (const SensedPort& port : sensed) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, port.sourceId);
    lua_setfield(L, -2, "source");
    lua_pushlstring(L, port.port.data(), port.port.size());
    lua_setfield(L, -2, "port");
    lua_rawseti(L, -2, i++);
  }
  return 1;
}

int luaEndNewInputSense(lua_State*) {
  clearSenseBaselines();
  return 0;
}

int luaSendInput(lua_State* L) {
  const int n = lua_gettop(L);
  const bool relative = n > 2 && lua_toboolean(L, 3);
  // The player counts only with exactly four arguments; otherwise it is player 0. It wraps to 8
  // bits, so 256 is also player 0.
  const uint8_t player = n == 4 ? playerArg(L, 4) : 0;
  const FoundPort port = findPort(stringArg(L, 1));
  if (!port.exists || player >= playerCount) return 0;
  // A button takes Lua's truth, under which the number 0 is true: only false, nil or a missing
  // value sends a release.
  if (port.isButton)
    players[player].virtualButtons.push_back({port.index, static_cast<bool>(lua_toboolean(L, 2)), relative});
  else
    players[player].virtualAxes.push_back({port.index, numberArg(L, 2), relative});
  return 0;
}

int luaGetInputData(lua_State* L) {
  const uint8_t player = optionalPlayer(L, 1);
  // A player the game does not have gets an empty table, and the check keeps the index below in
  // range.
  if (player >= playerCount) {
    lua_newtable(L);
    return 1;
  }
  const std::vector<std::string>& data = players[player].receivedData;
  lua_createtable(L, static_cast<int>(data.size()), 0);
  for (size_t i = 0; i < data.size(); ++i) {
    // The explicit length preserves zero bytes in the data.
    lua_pushlstring(L, data[i].data(), data[i].size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}

int luaReceivedInputData(lua_State* L) {
  const uint8_t player = optionalPlayer(L, 1);
  // The range test must come first, since it guards the index.
  lua_pushboolean(L, player < playerCount && !players[player].receivedData.empty());
  return 1;
}

}  // namespace qv::lua_input
