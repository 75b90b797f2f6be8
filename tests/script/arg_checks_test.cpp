#include "script/arg_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_test_state.h"
#include "script/handles.h"

namespace {

int probeTarget = 0;

// makeHandle(typeName): a handle of one of the engine's type names, pointing at probeTarget.
int makeHandle(lua_State* L) {
  static const char* const names[] = {"Script", "Image", "Body", "Shape", "File"};
  const std::string wanted = luaL_checkstring(L, 1);
  for (const char* name : names)
    if (wanted == name) qv::newHandle(L, name, &probeTarget);
  return 1;
}

int checkScriptArg(lua_State* L) {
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
  lua_pushlightuserdata(L, &probeTarget);
  return 1;
}

class ArgChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    const luaL_Reg natives[] = {{"makeHandle", makeHandle},       {"checkScript", checkScriptArg},
                                {"checkBodyTop", checkBodyTop},   {"checkResource", checkResource},
                                {"checkResourceTop", checkResourceTop}, {"lightUserdata", lightUserdata}};
    for (const luaL_Reg& native : natives) lua_register(lua.L, native.name, native.func);
  }
  // The error a call raises, or "ok" when it returned true.
  std::string outcome(const std::string& call) {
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
  const std::vector<Case> cases = {
      {"checkScript(makeHandle('Script'))", "ok"},
      {"checkScript(5)", "received 'number' but expected 'Script' for argument 1"},
      {"checkScript()", "received 'no value' but expected 'Script' for argument 1"},
      {"checkScript(nil)", "received 'nil' but expected 'Script' for argument 1"},
      {"checkScript({})", "received 'table' but expected 'Script' for argument 1"},
      {"checkScript('Script')", "received 'string' but expected 'Script' for argument 1"},
      {"checkScript(makeHandle('Image'))", "received 'Image' but expected 'Script' for argument 1"},
      {"checkScript(lightUserdata())", "received 'userdata' but expected 'Script' for argument 1"},
      {"checkBodyTop(makeHandle('Body'))", "ok"},
      {"checkBodyTop(makeHandle('Shape'))", "received 'Shape' but expected 'Body' for argument -1"},
      {"checkBodyTop(1, makeHandle('Body'))", "ok"},
      {"checkResource(makeHandle('Image'))", "ok"},
      {"checkResource(makeHandle('File'))", "ok"},
      {"checkResource({})", "received 'table' but expected resource for argument 1"},
      {"checkResource(lightUserdata())", "received 'userdata' but expected resource for argument 1"},
      {"checkResourceTop(true)", "received 'boolean' but expected resource for argument -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call), c.outcome) << c.call;
}

TEST_F(ArgChecks, HandlesCarryPointerAndTypeName) {
  lua_State* L = lua.L;
  int target = 0;
  qv::ObjectHandle* handle = qv::newHandle(L, "Text", &target);
  EXPECT_EQ(lua_rawlen(L, -1), 16u);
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
  EXPECT_EQ(x + y * 10 + z * 100, 654);
}

TEST_F(ArgChecks, TableHelpers) {
  lua_State* L = lua.L;
  ASSERT_EQ(luaL_dostring(L, "return {flag = false, n = 3}, setmetatable({}, {}), 5"), LUA_OK);
  EXPECT_TRUE(qv::getTableField(L, "flag", 4, 1));
  EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_FALSE(qv::getTableField(L, "missing", 7, 1));
  EXPECT_FALSE(qv::getTableField(L, "n", 1, 3));  // not a table: nothing pushed
  EXPECT_EQ(lua_gettop(L), 3);

  EXPECT_TRUE(qv::isPlainTable(L, 1));
  EXPECT_FALSE(qv::isPlainTable(L, 2));
  EXPECT_FALSE(qv::isPlainTable(L, 3));

  int visited = 0;
  qv::forEachInTable(L, 1, [&visited](lua_State* state, int valueIndex) {
    EXPECT_EQ(valueIndex, lua_gettop(state));
    ++visited;
  });
  EXPECT_EQ(visited, 2);
  lua_pushnil(L);
  qv::forEachInTable(L, -1, [&visited](lua_State*, int) { ++visited; });
  qv::forEachInTable(L, 3, [&visited](lua_State*, int) { ++visited; });  // a number
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(lua_gettop(L), 4);
}

int unwrap(lua_State* L) {
  qv::unwrapObject(L);
  return 1;
}

TEST_F(ArgChecks, UnwrapObjectPushesOneValue) {
  lua_register(lua.L, "unwrap", unwrap);
  EXPECT_EQ(lua.run("assert(select('#', unwrap(5)) == 1 and unwrap(5) == nil)\n"
                    "assert(unwrap({V_ = 'native'}) == 'native')\n"
                    "assert(unwrap({}) == nil and unwrap() == nil)\n"
                    "assert(unwrap(setmetatable({}, {__index = {V_ = 7}})) == 7)"),
            "");
}

}  // namespace
