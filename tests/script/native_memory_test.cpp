// Memory that runs out inside an engine function a script called: an ordinary Lua error
// at the script's place, on every way a script reaches a native.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "lua_test_state.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace {

int target = 0;

int hoard(lua_State*) { throw std::bad_alloc(); }

// makeHoarder(): an instance of the class Hoarder, whose method and property run out.
int makeHoarder(lua_State* L) {
  qv::newHandle(L, "Hoarder", &target);
  qv::newClassInstance(L, "Hoarder", 0);
  return 1;
}

class NativeMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    static const qv::LuaGlobal natives[] = {{"hoard", hoard}, {"makeHoarder", makeHoarder}};
    ASSERT_TRUE(qv::registerLuaGlobals(lua.L, natives));
    qv::ClassDescriptor hoarder;
    hoarder.name = "Hoarder";
    qv::addClassProperty(hoarder, "load", hoard, hoard);
    hoarder.methods.push_back({"Grab", hoard});
    ASSERT_NE(qv::buildClassMetatable(hoarder, lua.L), LUA_NOREF);
    qv::destroyClassDescriptor(hoarder);
  }
  qvtest::LuaTestState lua;
};

// Lua's C++ build took the exception for an error without a message: pcall answered
// false and the stack top (here the hoarder), and a coroutine stayed "normal".
TEST_F(NativeMemory, RunningOutInANativeIsAnErrorAtTheScriptsPlace) {
  struct Case {
    std::string call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hoard(h)", "test:1: hoard: not enough memory"},
      {"h:Grab()", "test:1: Grab: not enough memory"},
      {"local x = h.load", "test:1: Hoarder.load: not enough memory"},
      {"h.load = 1", "test:1: Hoarder.load: not enough memory"},
  };
  for (const Case& c : cases) {
    const std::string body = "local h = makeHoarder() " + c.call;
    EXPECT_EQ(lua.run(body), c.error) << "called plainly: " << c.call;
    EXPECT_EQ(lua.run("local ok, e = pcall(function() " + body + " end)\n"
                      "assert(not ok, 'no error')\n"
                      "error(e, 0)"),
              c.error)
        << "inside pcall: " << c.call;
    // The coroutine ends dead, with the error, and closes as a dead one does.
    EXPECT_EQ(lua.run("local co = coroutine.create(function() " + body + " end)\n"
                      "local ok, e = coroutine.resume(co)\n"
                      "assert(not ok, 'no error')\n"
                      "assert(coroutine.status(co) == 'dead', coroutine.status(co))\n"
                      "local closed, again = coroutine.close(co)\n"
                      "assert(closed == false and again == e, tostring(again))\n"
                      "error(e, 0)"),
              c.error)
        << "inside a coroutine: " << c.call;
  }
  EXPECT_EQ(lua.run("local ok, e = pcall(hoard)\n"
                    "assert(not ok)\n"
                    "error(e, 0)"),
            "test:1: hoard: not enough memory")
      << "pcall of the native itself names the line of the pcall";
}

// Engine code that enters Lua for its own work (a protected body) logs the same message.
TEST_F(NativeMemory, AProtectedEngineBodyThatRunsOutLogsTheMessage) {
  EXPECT_FALSE(qv::runProtected(lua.L, 0, 0, [](lua_State*) -> int { throw std::bad_alloc(); }));
  EXPECT_NE(lua.log().find("WARNING: not enough memory"), std::string::npos) << lua.log();
  EXPECT_EQ(lua_gettop(lua.L), 0);
}

}  // namespace
