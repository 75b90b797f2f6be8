#pragma once
// A Lua state with the input API registered over a fresh input subsystem.

#include <gtest/gtest.h>

#include "input/input_plugin.h"
#include "input/input_step.h"
#include "input/lua_input.h"
#include "script/lua_test_state.h"

namespace qvtest {

class LuaInputTest : public ::testing::Test {
 protected:
  LuaInputTest() {
    qv::resetInput();
    qv::registerInputApi(lua.L);
  }
  ~LuaInputTest() override { qv::resetInput(); }

  // Runs code that must succeed.
  void run(const std::string& code) { ASSERT_EQ(lua.run(code), "") << code; }
  double number(const std::string& expression) { return lua.number(expression); }
  bool truth(const std::string& expression) { return lua.number("(" + expression + ") and 1 or 0") == 1; }
  std::string text(const std::string& expression) {
    run("__text = tostring(" + expression + ")");
    lua_getglobal(lua.L, "__text");
    std::string value = lua_tostring(lua.L, -1);
    lua_pop(lua.L, 1);
    return value;
  }

  // Steps from frame 300 on, 10 ms apart.
  void step() {
    time += 10;
    qv::updateInput(time, frame++);
  }

  LuaTestState lua;
  uint32_t time = 1000;
  int32_t frame = 300;
};

}  // namespace qvtest
