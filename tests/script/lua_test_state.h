#pragma once
// A fresh, set-up engine Lua state for one test, with the log captured.

#include <lua.hpp>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "script/lua_state.h"
#include "support/log_capture.h"

namespace qvtest {

class LuaTestState {
 public:
  // `natives` as the engine gives them, for states that also hold resource handles.
  explicit LuaTestState(const qv::ResourceHandleNatives& natives = {}) {
    L = qv::createLuaState();
    qv::setUpLuaState(L, natives);
  }
  ~LuaTestState() { qv::closeLuaState(); }
  LuaTestState(const LuaTestState&) = delete;
  LuaTestState& operator=(const LuaTestState&) = delete;

  // Runs `code` as a script would (unprotected by the engine); returns "" on success or
  // the error text. The stack is left as it was.
  std::string run(const std::string& code) {
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
      const char* text = lua_tostring(L, -1);
      error = text ? text : "(non-string error)";
    }
    lua_settop(L, top);
    return error;
  }

  // The value of the Lua expression `expression`, as a number.
  double number(const std::string& expression) {
    std::string code = "return " + expression;
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK ||
        lua_pcall(L, 0, 1, 0) != LUA_OK) {
      lastError = lua_tostring(L, -1);
      lua_pop(L, 1);
      return -12345.678;
    }
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }

  // Everything logged since the state was made (or since the last clearLog).
  std::string log() { return log_.text(); }
  void clearLog() { log_.clear(); }

  lua_State* L = nullptr;
  std::string lastError;

 private:
  LogCapture log_;  // made before the state and gone after it
};

}  // namespace qvtest
