#pragma once
// Helpers of the save-data tests: records and values from Lua source, and a Lua state
// with the save-data globals over a setup of the test's own schemas.

#include <lua.hpp>

#include <string>

#include "data/data_record.h"
#include "data/lua_data_values.h"
#include "script/lua_test_state.h"

namespace qvtest {

// The record of the Lua expression `expression` (a table), converted with a fresh
// visited set. An error of the conversion lands in `error`.
inline qv::DataRecord recordOf(LuaTestState& lua, const std::string& expression, std::string* error = nullptr) {
  qv::DataRecord record;
  const std::string code = "return " + expression;
  lua_State* L = lua.L;
  if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
    if (error) *error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return record;
  }
  lua_pushcfunction(L, [](lua_State* state) {
    auto* target = static_cast<qv::DataRecord*>(lua_touserdata(state, 2));
    lua_settop(state, 1);
    qv::VisitedTables visited;
    qv::tableToDataRecord(state, *target, visited);
    return 0;
  });
  lua_insert(L, -2);
  lua_pushlightuserdata(L, &record);
  if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
    if (error) *error = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  return record;
}

// Sets the global `name` to the table pushed from `record`.
inline void setGlobalRecord(LuaTestState& lua, const char* name, const qv::DataRecord& record) {
  qv::pushDataRecord(lua.L, record);
  lua_setglobal(lua.L, name);
}

}  // namespace qvtest
