#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_test_state.h"
#include "script/arg_checks.h"
#include "script/builtin_chunk.h"
#include "script/protected_call.h"
#include "script/script_host.h"

namespace {

TEST(LuaState, StartLineNamesTheLinkedRelease) {
  qvtest::LuaTestState lua;
  EXPECT_EQ(lua.log(), "Scripts interpreted with " LUA_RELEASE "\n");
  EXPECT_EQ(lua.run("assert(QUORVANTIS_VERSION == '5.1.25.04.01')"), "");
}

TEST(LuaSandbox, OnlyTheSafeLibrariesRemain) {
  qvtest::LuaTestState lua;
  const std::vector<std::string> absent = {
      "getmetatable", "load", "loadfile", "dofile", "require", "rawequal",
      "os", "io", "debug", "package", "string.dump"};
  for (const std::string& name : absent)
    EXPECT_EQ(lua.run("assert(" + name + " == nil)"), "") << name;
  const std::vector<std::string> present = {
      "assert", "error", "ipairs", "next", "pairs", "pcall", "print", "rawget", "rawlen",
      "rawset", "select", "setmetatable", "tonumber", "tostring", "type", "xpcall", "_G",
      "_VERSION", "coroutine.wrap", "math.floor", "string.format", "table.concat", "utf8.char",
      "tInsert", "tRemove", "addSceneCall", "addPauseCall", "addSlotCall"};
  for (const std::string& name : present)
    EXPECT_EQ(lua.run("assert(" + name + " ~= nil)"), "") << name;
}

TEST(LuaSandbox, CollectgarbageOnlyCollectsFully) {
  qvtest::LuaTestState lua;
  // Whatever the arguments, it returns nothing and the unreachable table is finalised.
  for (const char* call : {"collectgarbage('count')", "collectgarbage()", "collectgarbage('stop')"}) {
    EXPECT_EQ(lua.run("collected = false\n"
                      "setmetatable({}, {__gc = function() collected = true end})\n"
                      "assert(select('#', " + std::string(call) + ") == 0)\n"
                      "assert(collected)"),
              "")
        << call;
  }
}

TEST(LuaSandbox, WarnLogsItsFirstArgumentAsText) {
  struct Case {
    std::string call;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"warn('hello')", "WARNING: hello\n"},
      {"warn(42)", "WARNING: 42\n"},
      {"warn({})", "WARNING: \n"},
      {"warn()", "WARNING: \n"},
      {"warn('a', 'b')", "WARNING: a\n"},
      {"warn('@off') warn('still on')", "WARNING: @off\nWARNING: still on\n"},
  };
  for (const Case& c : cases) {
    qvtest::LuaTestState lua;
    lua.clearLog();
    EXPECT_EQ(lua.run(c.call), "");
    EXPECT_EQ(lua.log(), c.logged) << c.call;
  }
}

// print writes the standard print's line through the log's lock, cut as every line is: a
// script that printed a 131 KB coroutine.close error put it in the log whole.
TEST(LuaSandbox, PrintWritesTheStandardLineCutAsEveryLine) {
  struct Case {
    std::string call;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"print('a', 1, nil, true)", "a\t1\tnil\ttrue\n"},
      {"print()", "\n"},
      {"print('own break\\n')", "own break\n\n"},
      {"print(setmetatable({}, {__tostring = function() return 'told' end}))", "told\n"},
      {"print('key: value')", "key: value\n"},
      // The line's own break is not counted as text: 4096 bytes print whole.
      {"print(string.rep('e', 4096))", std::string(4096, 'e') + "\n"},
      {"print(string.rep('e', 4097))", std::string(4096, 'e') + " [... 1 more byte cut]\n"},
      {"print(string.rep('e', 131000))", std::string(4096, 'e') + " [... 126904 more bytes cut]\n"},
  };
  for (const Case& c : cases) {
    qvtest::LuaTestState lua;
    lua.clearLog();
    EXPECT_EQ(lua.run(c.call), "");
    EXPECT_EQ(lua.log(), c.printed) << c.call;
  }
  qvtest::LuaTestState lua;
  EXPECT_NE(lua.run("print(setmetatable({}, {__tostring = function() return {} end}))").find("'__tostring' must return a string"),
            std::string::npos);
}

TEST(LuaSandbox, ListFunctionsAreThoseOfSetUpTime) {
  qvtest::LuaTestState lua;
  EXPECT_EQ(lua.run("local original = table.insert\n"
                    "table.insert = function() error('replaced') end\n"
                    "assert(tInsert == original)\n"
                    "local t = {} tInsert(t, 1) assert(t[1] == 1)\n"
                    "assert(tRemove(t) == 1)"),
            "");
}

TEST(LuaSandbox, VectorsAliasXYZToTheirElements) {
  qvtest::LuaTestState lua;
  qv::pushVector(lua.L, 1, 2, 3);
  lua_setglobal(lua.L, "v");
  EXPECT_EQ(lua.run("assert(v.x == 1 and v.y == 2 and v.z == 3)\n"
                    "v.y = 5 assert(v[2] == 5 and rawget(v, 'y') == nil)\n"
                    "v.other = 7 assert(rawget(v, 'other') == 7 and v.other == 7)\n"
                    "assert(not pcall(setmetatable, v, {}))"),
            "");
}

// Closing a coroutine runs its pending to-be-closed variables. When each one closes the
// coroutine made before it, Lua 5.4.4 nests the closes on the native stack without
// counting them, and a long chain ended the process with SIGSEGV. The script gets Lua's
// own "C stack overflow" instead; a short chain closes as it always did.
TEST(LuaSandbox, NestedCoroutineClosesEndInAnErrorNotACrash) {
  const std::string chain = R"(
    local co = false
    for i = 1, N do
      local previous = co
      co = coroutine.create(function()
        local pending <close> = setmetatable({}, {__close = function()
          entered = entered + 1
          if previous then assert(coroutine.close(previous)) end
        end})
        coroutine.yield()
      end)
      coroutine.resume(co)
    end
    ok, message = coroutine.close(co))";
  qvtest::LuaTestState lua;
  ASSERT_EQ(lua.run("N, entered = 10, 0 " + chain), "");
  EXPECT_EQ(lua.number("entered"), 10);
  EXPECT_EQ(lua.number("(ok and message == nil) and 1 or 0"), 1);
  ASSERT_EQ(lua.run("N, entered = 30000, 0 " + chain), "");
  EXPECT_EQ(lua.number("ok and 1 or 0"), 0);
  lua_getglobal(lua.L, "message");
  const std::string message = lua_isstring(lua.L, -1) ? lua_tostring(lua.L, -1) : "";
  lua_pop(lua.L, 1);
  EXPECT_NE(message.find("C stack overflow"), std::string::npos) << message;
  // The closes ran until the stack ran short, not to the end of the chain.
  EXPECT_GT(lua.number("entered"), 100);
  EXPECT_LT(lua.number("entered"), 30000);
  // The library's refusals are as they were.
  EXPECT_NE(lua.run("coroutine.close(coroutine.running())").find("cannot close a running coroutine"), std::string::npos);
  EXPECT_NE(lua.run("coroutine.close(1)").find("bad argument #1 to 'close' (coroutine expected"), std::string::npos)
      << lua.run("coroutine.close(1)");
}

TEST(LuaChunks, ErrorsBecomeWarningsNamedAfterTheChunk) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"x = 1\nerror('broken')", "WARNING: [Probe]:2: broken\n"},
      {"error({})", "WARNING: (error object is a table value)\n"},
      {"error()", "WARNING: (error object is a nil value)\n"},
      {"error(12)", "WARNING: 12\n"},
      {"this is not lua", "WARNING: [Probe]:1: syntax error near 'is'\n"},
  };
  for (const Case& c : cases) {
    qvtest::LuaTestState lua;
    lua.clearLog();
    const int top = lua_gettop(lua.L);
    qv::runBuiltinChunk(lua.L, c.text, "Probe", 0, 1);
    EXPECT_EQ(lua_gettop(lua.L), top) << c.text;  // the error is popped, nothing pushed
    EXPECT_EQ(lua.log(), c.logged) << c.text;
    // The engine goes on with the same state.
    qv::runBuiltinChunk(lua.L, "return 5", "Next", 0, 1);
    EXPECT_EQ(lua_tointeger(lua.L, -1), 5);
  }
}

TEST(LuaChunks, ArgumentsAndResults) {
  qvtest::LuaTestState lua;
  lua_pushinteger(lua.L, 3);
  lua_pushinteger(lua.L, 4);
  qv::runBuiltinChunk(lua.L, "local a, b = ... return a * b, a + b", "Sum", 2, 2);
  ASSERT_EQ(lua_gettop(lua.L), 2);
  EXPECT_EQ(lua_tointeger(lua.L, 1), 12);
  EXPECT_EQ(lua_tointeger(lua.L, 2), 7);
  lua_settop(lua.L, 0);
  // A load failure leaves the caller's arguments where they were.
  lua_pushinteger(lua.L, 9);
  qv::runBuiltinChunk(lua.L, "(", "Bad", 1, 0);
  EXPECT_EQ(lua_gettop(lua.L), 1);
}

TEST(LuaChunks, TextOnlyModeRefusesPrecompiledChunks) {
  qvtest::LuaTestState lua;
  const std::string precompiled = "\x1bLua\x54";
  lua.clearLog();
  qv::runBuiltinChunk(lua.L, precompiled, "Saved", 0, 0, "t");
  EXPECT_NE(lua.log().find("attempt to load a binary chunk"), std::string::npos) << lua.log();
}

TEST(LuaState, LuaWarningsReachTheLog) {
  qvtest::LuaTestState lua;
  lua.clearLog();
  EXPECT_EQ(lua.run("setmetatable({}, {__gc = function() error('in finaliser') end})\n"
                    "collectgarbage()"),
            "");
  // One whole message although Lua hands it over in pieces.
  EXPECT_EQ(lua.log(), "WARNING: error in __gc (test:1: in finaliser)\n");
}

TEST(LuaState, CallProtectedWarnReportsAndPops) {
  qvtest::LuaTestState lua;
  lua.clearLog();
  lua_State* L = lua.L;
  luaL_loadstring(L, "local a, b = ... error(a .. b, 0)");
  lua_pushstring(L, "x");
  lua_pushstring(L, "y");
  EXPECT_EQ(qv::callProtectedWarn(L, 1), 0);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(lua.log(), "WARNING: xy\n");
  luaL_loadstring(L, "local a, b = ... return a + b");
  lua_pushinteger(L, 1);
  lua_pushinteger(L, 2);
  EXPECT_EQ(qv::callProtectedWarn(L, 1), 1);
  EXPECT_EQ(lua_tointeger(L, -1), 3);
}

// An error object that is no text still says what it was, and a hook's name leads.
TEST(LuaState, ErrorObjectsOfEveryTypeAreNamedInTheWarning) {
  qvtest::LuaTestState lua;
  struct Case {
    const char* raise;
    const char* warning;
  };
  const Case cases[] = {
      {"error('plain', 0)", "WARNING: plain\n"},
      {"error(42)", "WARNING: 42\n"},
      {"error({})", "WARNING: (error object is a table value)\n"},
      {"error(setmetatable({}, {__tostring = function() return 'told' end}))",
       "WARNING: (error object is a table value) told\n"},
      {"error(setmetatable({}, {__tostring = function() error('worse') end}))",
       "WARNING: (error object is a table value)\n"},
      {"error(setmetatable({}, {__tostring = function() return {} end}))", "WARNING: (error object is a table value)\n"},
      {"error(nil)", "WARNING: (error object is a nil value)\n"},
      {"error(true)", "WARNING: (error object is a boolean value)\n"},
      {"error(print)", "WARNING: (error object is a function value)\n"},
  };
  lua_State* L = lua.L;
  for (const Case& c : cases) {
    lua.clearLog();
    ASSERT_EQ(luaL_loadstring(L, c.raise), LUA_OK);
    EXPECT_FALSE(qv::callProtected(L, 0, 0));
    EXPECT_EQ(lua.log(), c.warning) << c.raise;
    EXPECT_EQ(lua_gettop(L), 0) << c.raise;
  }
  // A function of a Script that reads Self once the Script's chunk has run is told why.
  lua.clearLog();
  ASSERT_EQ(lua.run("Self = {} function Self.twice(x) return Self.once(x) * 2 end helper = Self Self = nil"), "");
  ASSERT_EQ(luaL_loadstring(L, "return helper.twice(1)"), LUA_OK);
  EXPECT_FALSE(qv::callProtected(L, 0, 0));
  EXPECT_EQ(lua.log(), "WARNING: test:1: attempt to index a nil value (global 'Self') (Self is a Script's class only while "
                       "its chunk runs: a function called later keeps it in a local, local M = Self, and reads M)\n");
  lua.clearLog();
  luaL_loadstring(L, "error('broke', 0)");
  EXPECT_FALSE(qv::callProtected(L, 0, 0, "setSomeHook"));
  // A colon in the text does not stand for a tag: the warning carries its own.
  EXPECT_EQ(lua.log(), "WARNING: setSomeHook: broke\n");
}

}  // namespace
