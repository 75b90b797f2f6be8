/*
 * Exercises the helpers that native functions use to check and read their Lua arguments. The
 * handle checks are wrapped in small natives that the fixture registers under known names; the
 * tests call these from Lua chunks and compare the whole error text, place and function name
 * included. Handles from makeHandle point at one shared variable, so a wrapper returns true only
 * when the check gave back that very pointer. The vector and table helpers are instead called
 * directly from C++, with the stack height checked as well.
 */
#include "script/arg_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_test_state.h"
#include "script/handles.h"
#include "script/lua_registration.h"

namespace {

// Only its address matters; the value is never read.
int probeTarget = 0;

// makeHandle(typeName): a handle of one of the engine's type names, pointing at probeTarget.
int makeHandle(lua_State* L) {
  static const char* const names[] = {"Script", "Image", "Body", "Shape", "File"};
  const std::string wanted = luaL_checkstring(L, 1);
  // Passes on the array's literal, which outlives both the Lua string and the local copy, so the
  // name stays valid for as long as a handle may point to it.
  for (const char* name : names)
    if (wanted == name) qv::newHandle(L, name, &probeTarget);
  // For a name not in the list nothing was pushed, so this returns the argument string itself,
  // which is no handle.
  return 1;
}

int checkScriptArg(lua_State* L) {
  // A wrong type raises a Lua error inside the check, so false can only mean that a different
  // pointer came back.
  lua_pushboolean(L, qv::checkHandleArg(L, "Script") == &probeTarget);
  return 1;
}
int checkBodyTop(lua_State* L) {
  lua_pushboolean(L, qv::checkHandleArgTop(L, "Body") == &probeTarget);
  return 1;
}
int checkResource(lua_State* L) {
  lua_pushboolean(L, qv::checkResourceArg(L) == &probeTarget);
  return 1;
}
int checkResourceTop(lua_State* L) {
  lua_pushboolean(L, qv::checkResourceArgTop(L) == &probeTarget);
  return 1;
}
int lightUserdata(lua_State* L) {
  // A light userdata is a bare pointer with no handle block behind it, so the checks must reject
  // it without reading a type name through it.
  lua_pushlightuserdata(L, &probeTarget);
  return 1;
}

class ArgChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered as the engine registers its globals, so errors know their names.
    static const qv::LuaGlobal natives[] = {{"makeHandle", makeHandle},       {"checkScript", checkScriptArg},
                                            {"checkBodyTop", checkBodyTop},   {"checkResource", checkResource},
                                            {"checkResourceTop", checkResourceTop}, {"lightUserdata", lightUserdata}};
    ASSERT_TRUE(qv::registerLuaGlobals(lua.L, natives));
  }
  // The error a call raises, or "ok" when it returned true.
  std::string outcome(const std::string& call) {
    // For "checkScript(5)" this runs assert(checkScript(5) == true, 'returned false'). A raised
    // error keeps its own text, and a wrong pointer shows up as 'returned false' instead of
    // passing as "ok".
    std::string error = lua.run("assert(" + call + " == true, 'returned false')");
    return error.empty() ? "ok" : error;
  }
  qvtest::LuaTestState lua;
};

TEST_F(ArgChecks, TypeCheckMessages) {
  struct Case {
    std::string call;
    std::string outcome;
  };
  // An absent argument ('no value') is told apart from an explicit nil, and a string that spells
  // the type name is still only a string. A handle of the wrong type is reported by its own type
  // name, a light userdata just as 'userdata'.
  const std::vector<Case> cases = {
      {"checkScript(makeHandle('Script'))", "ok"},
      {"checkScript(5)", "test:1: checkScript: received 'number' but expected 'Script' for argument 1"},
      {"checkScript()", "test:1: checkScript: received 'no value' but expected 'Script' for argument 1"},
      {"checkScript(nil)", "test:1: checkScript: received 'nil' but expected 'Script' for argument 1"},
      {"checkScript({})", "test:1: checkScript: received 'table' but expected 'Script' for argument 1"},
      {"checkScript('Script')", "test:1: checkScript: received 'string' but expected 'Script' for argument 1"},
      {"checkScript(makeHandle('Image'))", "test:1: checkScript: received 'Image' but expected 'Script' for argument 1"},
      {"checkScript(lightUserdata())", "test:1: checkScript: received 'userdata' but expected 'Script' for argument 1"},
      {"checkBodyTop(makeHandle('Body'))", "ok"},
      // The value on the top stands for argument 1: the message names that position.
      {"checkBodyTop(makeHandle('Shape'))", "test:1: checkBodyTop: received 'Shape' but expected 'Body' for argument 1"},
      {"checkBodyTop(1, makeHandle('Body'))", "ok"},
      {"checkResource(makeHandle('Image'))", "ok"},
      {"checkResource(makeHandle('File'))", "ok"},
      {"checkResource({})", "test:1: checkResource: received 'table' but expected resource for argument 1"},
      {"checkResource(lightUserdata())", "test:1: checkResource: received 'userdata' but expected resource for argument 1"},
      {"checkResourceTop(true)", "test:1: checkResourceTop: received 'boolean' but expected resource for argument 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call), c.outcome) << c.call;
}

// The place is the line of the script that made the call, wherever the failing native
// was reached from; the name is the one the engine registered, whatever the script calls it.
TEST_F(ArgChecks, ErrorsNameTheCallingLineAndTheRegisteredName) {
  struct Case {
    std::string code;
    std::string error;
  };
  // In the pcall row the native's direct caller is pcall, itself a C function, so the place has to
  // be found one level further up, in the chunk. error(e, 0) adds no position of its own, which
  // leaves the caught message unchanged.
  const std::vector<Case> cases = {
      {"\n\ncheckScript(5)", "test:3: checkScript: received 'number' but expected 'Script' for argument 1"},
      {"local check = checkScript\ncheck(5)", "test:2: checkScript: received 'number' but expected 'Script' for argument 1"},
      {"local t = {c = checkResource}\nt.c(1)", "test:2: checkResource: received 'number' but expected resource for argument 1"},
      {"local ok, e = pcall(checkScript, 5)\nerror(e, 0)", "test:1: checkScript: received 'number' but expected 'Script' for argument 1"},
      {"local function inner() checkScript(true) end\ninner()", "test:1: checkScript: received 'boolean' but expected 'Script' for argument 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.run(c.code), c.error) << c.code;

  // Called by native code with no script above it, the error has no place to name.
  lua_State* L = lua.L;
  lua_getglobal(L, "checkScript");
  lua_pushinteger(L, 5);
  ASSERT_NE(lua_pcall(L, 1, 1, 0), LUA_OK);
  EXPECT_STREQ(lua_tostring(L, -1), "checkScript: received 'number' but expected 'Script' for argument 1");
  // The failed pcall replaced the function and its argument with one message, so one pop restores
  // the stack.
  lua_pop(L, 1);
}

TEST_F(ArgChecks, HandlesCarryPointerAndTypeName) {
  lua_State* L = lua.L;
  int target = 0;
  // The handle stays on the stack for the whole test, which keeps the collector from freeing the
  // block that `handle` points to.
  qv::ObjectHandle* handle = qv::newHandle(L, "Text", &target);
  // Two 8-byte pointers, the object and its type name: 16 bytes on a 64-bit platform.
  EXPECT_EQ(lua_rawlen(L, -1), 16u);
  // With no metatable nothing is pushed, so -1 is still the handle in the lines below.
  EXPECT_FALSE(lua_getmetatable(L, -1));
  EXPECT_EQ(qv::toHandle(L, -1), handle);
  EXPECT_EQ(handle->pointer, &target);
  EXPECT_STREQ(handle->typeName, "Text");
  EXPECT_EQ(qv::checkHandle(L, -1, "Text"), &target);
  // checkHandle on a value that is no userdata yields no pointer.
  lua_pushinteger(L, 3);
  EXPECT_EQ(qv::checkHandle(L, -1, "Text"), nullptr);
}

TEST_F(ArgChecks, VectorsReadNamedFieldsOverElements) {
  struct Case {
    std::string table;
    double x, y, z;
  };
  // A named field wins over the element, and whatever is missing or not a number reads as 0. The
  // string '3' converts to 3. In the last row y = 'b' gives 0, not the element 2: a named field
  // that is present but unusable does not fall back.
  const std::vector<Case> cases = {
      {"{1, 2, x = 5}", 5, 2, 0},
      {"{'3', 'a'}", 3, 0, 0},
      {"{}", 0, 0, 0},
      {"{1, 2, 3, z = 9}", 1, 2, 9},
      {"{x = 1, y = 2, z = 3}", 1, 2, 3},
      {"{1, 2, y = 'b'}", 1, 0, 0},
  };
  lua_State* L = lua.L;
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(L, ("return " + c.table).c_str()), LUA_OK);
    // Starts at -1 so that an expected 0 proves the function wrote it.
    double x = -1, y = -1, z = -1;
    qv::readVectorArg(L, 1, &x, &y, &z);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(x, c.x) << c.table;
    EXPECT_EQ(y, c.y) << c.table;
    EXPECT_EQ(z, c.z) << c.table;
    lua_settop(L, 0);
  }
  // A pushed vector reads back through the same function.
  qv::pushVector(L, 4, 5, 6);
  double x, y, z;
  qv::readVectorArg(L, 1, &x, &y, &z);
  // Folds three checks into one: 4 + 50 + 600 = 654, while swapping x and y, for example, would
  // give 645.
  EXPECT_EQ(x + y * 10 + z * 100, 654);
}

TEST_F(ArgChecks, TableHelpers) {
  lua_State* L = lua.L;
  // Leaves a plain table at index 1, a table with an empty metatable at 2 and a number at 3; the
  // calls below rely on these positions.
  ASSERT_EQ(luaL_dostring(L, "return {flag = false, n = 3}, setmetatable({}, {}), 5"), LUA_OK);
  // A field holding false still counts as found, so the result means present, not true.
  EXPECT_TRUE(qv::getTableField(L, "flag", 4, 1));
  EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_FALSE(qv::getTableField(L, "missing", 7, 1));
  EXPECT_FALSE(qv::getTableField(L, "n", 1, 3));  // not a table: nothing pushed
  // Still the three starting values: neither failed lookup left anything behind.
  EXPECT_EQ(lua_gettop(L), 3);

  EXPECT_TRUE(qv::isPlainTable(L, 1));
  // Even an empty metatable makes a table not plain.
  EXPECT_FALSE(qv::isPlainTable(L, 2));
  EXPECT_FALSE(qv::isPlainTable(L, 3));

  int visited = 0;
  qv::forEachInTable(L, 1, [&visited](lua_State* state, int valueIndex) {
    EXPECT_EQ(valueIndex, lua_gettop(state));
    ++visited;
  });
  // Both fields are visited, including the one whose value is false.
  EXPECT_EQ(visited, 2);
  lua_pushnil(L);
  qv::forEachInTable(L, -1, [&visited](lua_State*, int) { ++visited; });
  qv::forEachInTable(L, 3, [&visited](lua_State*, int) { ++visited; });  // a number
  // Unchanged from before: nil and a number are skipped without an error and without calling the
  // visitor.
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(lua_gettop(L), 4);
}

int unwrap(lua_State* L) {
  qv::unwrapObject(L);
  // Returns whatever is on top. If unwrapObject pushed nothing for unwrap(5), the 5 itself would
  // come back and the comparison with nil would fail.
  return 1;
}

TEST_F(ArgChecks, UnwrapObjectPushesOneValue) {
  lua_register(lua.L, "unwrap", unwrap);
  // The last assertion finds V_ only through __index, so the lookup must honour metatables; a raw
  // read would give nil there.
  EXPECT_EQ(lua.run("assert(select('#', unwrap(5)) == 1 and unwrap(5) == nil)\n"
                    "assert(unwrap({V_ = 'native'}) == 'native')\n"
                    "assert(unwrap({}) == nil and unwrap() == nil)\n"
                    "assert(unwrap(setmetatable({}, {__index = {V_ = 7}})) == 7)"),
            "");
}

}  // namespace
