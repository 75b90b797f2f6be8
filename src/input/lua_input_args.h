#pragma once
// How every function of the Lua input API reads its arguments: no type errors. A number
// is Lua's number conversion (anything else, nil included, is 0), a string Lua's string
// conversion (a number as its Lua text, anything else ""), a truth value Lua's truth.
// Source ids keep the low 32 bits of the truncated number, players the low 8.

#include <lua.hpp>

#include <cstdint>
#include <string>

#include "script/lua_numbers.h"

namespace qv::lua_input {

inline double numberArg(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

// The conversion works on a copy, so a number argument (or a table key) is left as it is.
inline std::string stringArg(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  lua_pushvalue(L, index);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string value(text, length);
  lua_pop(L, 1);
  return value;
}

// An integer keeps its low bits exactly; a float is truncated first.
template <LuaIntegerTarget T>
inline T wrappedArg(lua_State* L, int index) {
  if (lua_isinteger(L, index)) return static_cast<T>(static_cast<uint64_t>(lua_tointeger(L, index)));
  return luaToWrapped<T>(numberArg(L, index));
}

inline uint32_t sourceArg(lua_State* L, int index) { return wrappedArg<uint32_t>(L, index); }
inline uint8_t playerArg(lua_State* L, int index) { return wrappedArg<uint8_t>(L, index); }

// A port getter's optional player is read only when the call has exactly `withPlayer`
// arguments; otherwise it is player 0.
inline uint8_t optionalPlayer(lua_State* L, int withPlayer) {
  return lua_gettop(L) == withPlayer ? playerArg(L, withPlayer) : 0;
}

// The functions of each binding file, gathered into one registration table.
int luaSetInputPorts(lua_State* L);
int luaGetMapping(lua_State* L);
int luaGetReverseMapping(lua_State* L);
int luaUpdateMapping(lua_State* L);

int luaSetInputTransform(lua_State* L);
int luaStartNewInputSense(lua_State* L);
int luaCheckNewInputSense(lua_State* L);
int luaEndNewInputSense(lua_State* L);
int luaSendInput(lua_State* L);
int luaGetInputData(lua_State* L);
int luaReceivedInputData(lua_State* L);

}  // namespace qv::lua_input
