/*
 * Checks how Lua class metatables are built from C++ descriptors by running small Lua scripts
 * against instances that wrap a plain C++ struct. A read or write of a registered property should
 * end up in that struct, while any other key should stay in the instance table, so the tests
 * compare both sides: rawget in Lua and the struct's fields in C++. The fixture registers one
 * class before each of its tests; other tests build further descriptors, and a class has to be
 * built before an instance of it can be made. A script run yields an empty string on success and
 * the error message otherwise, which is why results are compared with "".
 */
#include "script/class_system.h"

#include <gtest/gtest.h>

#include <string>

#include "lua_test_state.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/script_host.h"

namespace {

// The native object behind a Probe instance.
struct Probe {
  // Starts at 1, so a fresh probe reads as size 1 and width 2. The instances a test makes share
  // one Probe, so a size set through one is seen through the others.
  double size = 1;
  // Counted by getSize alone; reads of width leave it unchanged.
  int getterCalls = 0;
  // Counts finaliser calls across all instances around this probe, not per instance.
  int finalised = 0;
};

// The handle is expected at stack index 1, where the dispatch puts the native value for accessors
// and finalisers. The result can be null, which finalise tests for.
Probe* probeOf(lua_State* L) { return static_cast<Probe*>(qv::checkHandle(L, 1, "Probe")); }

// Pushes a Lua float, so a size of 2 prints as "2.0" in the scripts' strings.
int getSize(lua_State* L) {
  Probe* probe = probeOf(L);
  ++probe->getterCalls;
  lua_pushnumber(L, probe->size);
  return 1;
}
// The new value sits at index 2, after the native value. A value that is no number raises a Lua
// error before size is changed.
int setSize(lua_State* L) {
  probeOf(L)->size = luaL_checknumber(L, 2);
  return 0;
}
int getWidth(lua_State* L) {
  lua_pushnumber(L, probeOf(L)->size * 2);
  return 1;
}
int getKind(lua_State* L) {
  lua_pushstring(L, lua_isuserdata(L, 1) ? "native" : "table");  // what the getter receives
  return 1;
}
int getBaseName(lua_State* L) {
  lua_pushstring(L, "base");
  return 1;
}
// Ignores its arguments, so the inheritance test can use it both as a property getter and as a
// replacement for the Grow method.
int getDerivedName(lua_State* L) {
  lua_pushstring(L, "derived");
  return 1;
}
// Uses the non-raw field calls on purpose: the read goes through __index to getSize and the write
// through __newindex to setSize, so one call takes probe.size from 1 to 2.
int grow(lua_State* L) {  // method: the instance comes first
  lua_getfield(L, 1, "size");
  lua_pushnumber(L, lua_tonumber(L, -1) + 1);
  lua_setfield(L, 1, "size");
  return 0;
}
int finalise(lua_State* L) {
  if (Probe* probe = probeOf(L)) ++probe->finalised;  // null for a cleared instance
  return 0;
}
int failingFinalise(lua_State* L) { return luaL_error(L, "finaliser failed"); }

// makeProbe(className [, shell]): a new instance around the test's probe, which the
// function holds as its upvalue (registerMakeProbe).
int makeProbe(lua_State* L) {
  const char* className = luaL_checkstring(L, 1);
  // Has to be read before newHandle pushes its value; afterwards the top would be 2 even for a
  // call with only a class name.
  const bool withShell = lua_gettop(L) >= 2;
  qv::newHandle(L, "Probe", lua_touserdata(L, lua_upvalueindex(1)));
  // With a shell the stack is className, shell, handle, so -2 is the shell; 0 stands for no shell.
  qv::newClassInstance(L, className, withShell ? -2 : 0);
  return 1;
}
// Light userdata gives Lua only the address, with no ownership, so the probe has to outlive every
// use of makeProbe in this state.
void registerMakeProbe(lua_State* L, Probe& probe) {
  lua_pushlightuserdata(L, &probe);
  lua_pushcclosure(L, makeProbe, 1);
  lua_setglobal(L, "makeProbe");
}

// Offers one member of each kind: a writable property, read-only ones (null setter), a native
// method, an alias to an existing global, and an alias to a global that is never defined. "name"
// is there for a derived class to override.
qv::ClassDescriptor probeClass() {
  qv::ClassDescriptor probe;
  probe.name = "Probe";
  qv::addClassProperty(probe, "size", getSize, setSize);
  qv::addClassProperty(probe, "width", getWidth, nullptr);
  qv::addClassProperty(probe, "kind", getKind, nullptr);
  qv::addClassProperty(probe, "name", getBaseName, nullptr);
  probe.methods.push_back({"Grow", grow});
  qv::addClassMethodAlias(probe, "Describe", "describeProbe");
  qv::addClassMethodAlias(probe, "Missing", "notRegisteredYet");
  probe.finaliser = finalise;
  return probe;
}

class ClassSystem : public ::testing::Test {
 protected:
  // describeProbe has to be a global before the build, because aliases are looked up then. The
  // descriptor is emptied right after the build, so the tests also show that a built class no
  // longer depends on it.
  void SetUp() override {
    registerMakeProbe(lua.L, probe);
    ASSERT_EQ(lua.run("function describeProbe(self) return 'probe of size ' .. self.size end"), "");
    qv::ClassDescriptor descriptor = probeClass();
    ASSERT_NE(qv::buildClassMetatable(descriptor, lua.L), LUA_NOREF);
    qv::destroyClassDescriptor(descriptor);
    EXPECT_TRUE(descriptor.properties.empty() && descriptor.name.empty());
  }
  // Declared before lua so that it is destroyed after it: a finaliser that runs while the state
  // shuts down still finds a live probe.
  Probe probe;
  qvtest::LuaTestState lua;
};

// An instance is a table that holds the native value under V_. Setting size to 4 leaves no raw
// field behind, and width then reads 4 * 2 = 8 from the same probe.
TEST_F(ClassSystem, PropertiesGoThroughGettersAndSetters) {
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "assert(p.size == 1 and p.width == 2)\n"
                    "p.size = 4 assert(rawget(p, 'size') == nil)\n"
                    "assert(p.width == 8)\n"
                    "assert(p.kind == 'native')  -- getters receive the native value\n"
                    "assert(p._CLASSNM == 'Probe' and rawget(p, '_CLASSNM') == nil)\n"
                    "assert(type(rawget(p, 'V_')) == 'userdata')"),
            "");
  EXPECT_EQ(probe.size, 4);
}

// Lua consults __index only for absent keys, so once 100 is stored raw under width, the getter is
// no longer asked and the read gives 100 instead of 2.
TEST_F(ClassSystem, ReadOnlyAndUnknownKeysAreStoredRaw) {
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "p.width = 100 assert(rawget(p, 'width') == 100 and p.width == 100)\n"
                    "p.tag = 'x' assert(rawget(p, 'tag') == 'x' and p.tag == 'x')\n"
                    "assert(p.nothing == nil)"),
            "");
  // One write and one read may add exactly one getter call; a second would mean that the write
  // also reads the property.
  const int callsBefore = probe.getterCalls;
  EXPECT_EQ(lua.run("local p = makeProbe('Probe') p.size = 3 local s = p.size"), "");
  EXPECT_EQ(probe.getterCalls, callsBefore + 1);
}

// Grow takes size from 1 to 2, and describeProbe then reads self.size through the getter. An alias
// whose global was missing at build time is simply absent, so calling it gives Lua's ordinary
// error for calling nil.
TEST_F(ClassSystem, MethodsAndAliases) {
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "p:Grow() assert(p.size == 2)\n"
                    "assert(p:Describe() == 'probe of size 2.0')\n"
                    "-- the alias keeps the global's value from the time the class was built\n"
                    "describeProbe = nil assert(p:Describe() == 'probe of size 2.0')\n"
                    "assert(p.Missing == nil)\n"
                    "local ok, message = pcall(p.Missing, p)\n"
                    "assert(not ok and message:find('attempt to call'))"),
            "");
}

TEST_F(ClassSystem, MetatableIsProtected) {
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "local ok, message = pcall(setmetatable, p, {})\n"
                    "assert(not ok and message:find('protected metatable'), message)"),
            "");
}

// The class chunk used to read t.V_ before looking for a getter, so an instance whose
// V_ had been cleared re-entered __index for "V_" until the C stack overflowed.
TEST_F(ClassSystem, ClearedInstanceAnswersWithoutRecursing) {
  // rawset bypasses __newindex, so V_ is really gone. Without a native value the class name and
  // methods still answer, while a property reads as nil and a write to it is stored raw.
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "rawset(p, 'V_', nil)\n"
                    "assert(p.size == nil and p.V_ == nil)\n"
                    "assert(p._CLASSNM == 'Probe' and p.Grow ~= nil)\n"
                    "p.size = 9 assert(rawget(p, 'size') == 9)"),
            "");
}

// Unlike nil, false is a present field, so a check for mere presence would pass it on to the
// accessors. The final size of 1 shows that the write of 9 never reached setSize.
TEST_F(ClassSystem, ValueSetToFalseCountsAsGone) {
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "rawset(p, 'V_', false)\n"
                    "assert(p.size == nil and p.width == nil and p._CLASSNM == 'Probe')\n"
                    "p.size = 9 assert(rawget(p, 'size') == 9)"),
            "");
  EXPECT_EQ(probe.size, 1);
}

// Keys of every type: a key that is no property name never reaches an accessor.
TEST_F(ClassSystem, KeysOfOtherTypesAreStoredRaw) {
  // The list mixes key types and ends with 'size2', which differs from a real property by one
  // character. Had a write reached setSize, the string 'stored' would have raised an error there.
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "for _, key in ipairs({1, 2.5, true, {}, print, function() end, rawget(p, 'V_'), 'size2'}) do\n"
                    "  assert(p[key] == nil)\n"
                    "  p[key] = 'stored' assert(rawget(p, key) == 'stored' and p[key] == 'stored')\n"
                    "end\n"
                    "assert(p.size == 1)"),
            "");
  EXPECT_EQ(probe.size, 1);
}

// The dispatch functions are reachable as instance.__index and instance.__newindex, so a
// script can call them with anything first.
TEST_F(ClassSystem, DispatchCalledWithoutAnInstanceTouchesNothing) {
  // pcall receives the dispatch function and its arguments from each small table. A plain table
  // without V_ is treated like a cleared instance: methods are found, properties read as nil and
  // writes are stored raw.
  EXPECT_EQ(lua.run("local p = makeProbe('Probe')\n"
                    "local get, set = p.__index, p.__newindex\n"
                    "-- each call answers nil or raises Lua's error about indexing t\n"
                    "for _, t in ipairs({5, 'text', true, print}) do\n"
                    "  for _, call in ipairs({{get, t, 'size'}, {get, t, 'tag'}, {set, t, 'size', 7}, {set, t, 'tag', 7}}) do\n"
                    "    local ok, result = pcall(table.unpack(call))\n"
                    "    assert((ok and result == nil) or result:find('attempt to index'), result)\n"
                    "  end\n"
                    "end\n"
                    "assert(get('text', 'tag') == nil)\n"
                    "local plain = {}\n"
                    "assert(get(plain, 'size') == nil and get(plain, 'Grow') == p.Grow)\n"
                    "set(plain, 'size', 7) assert(rawget(plain, 'size') == 7)"),
            "");
  EXPECT_EQ(probe.size, 1);
}

// Lua interns only short strings; a longer name is a new string wherever a script makes it.
TEST_F(ClassSystem, LongPropertyNamesReachTheirAccessors) {
  // At 60 characters the name is above Lua's default limit of 40 for short strings, so string.rep
  // makes a separate object with equal contents. Matching by address would miss it; the names of
  // 59 and 61 characters check that near misses stay raw.
  const std::string name(60, 'n');
  qv::ClassDescriptor descriptor;
  descriptor.name = "Long";
  qv::addClassProperty(descriptor, name, getSize, setSize);
  qv::addClassProperty(descriptor, "width", getWidth, nullptr);
  ASSERT_NE(qv::buildClassMetatable(descriptor, lua.L), LUA_NOREF);
  EXPECT_EQ(lua.run("local p = makeProbe('Long')\n"
                    "local name = string.rep('n', 60)\n"
                    "p[name] = 3 assert(rawget(p, name) == nil)\n"
                    "assert(p." + name + " == 3 and p.width == 6)\n"
                    "assert(p[string.rep('n', 61)] == nil)\n"
                    "p[string.rep('n', 59)] = 1 assert(rawget(p, string.rep('n', 59)) == 1)"),
            "");
  EXPECT_EQ(probe.size, 3);
}

// More classes than the dispatch has dedicated functions for: each still reaches only its
// own accessors, in this state and in the next one.
TEST(ClassSystemMany, EveryClassReachesOnlyItsOwnAccessors) {
  Probe probe;
  constexpr int kClasses = 150;
  // The second round starts after the first state is destroyed and registers the same class names
  // again, so nothing kept from the first state may leak into it.
  for (int state = 0; state < 2; ++state) {
    qvtest::LuaTestState lua;
    registerMakeProbe(lua.L, probe);
    for (int i = 0; i < kClasses; ++i) {
      qv::ClassDescriptor descriptor;
      descriptor.name = "Class" + std::to_string(i);
      qv::addClassProperty(descriptor, "p" + std::to_string(i), getSize, setSize);
      ASSERT_NE(qv::buildClassMetatable(descriptor, lua.L), LUA_NOREF);
    }
    // Each class is also tried with its neighbour's property name, which has to act as an unknown
    // key. The modulo wraps the last class, 149, round to 'p0'.
    EXPECT_EQ(lua.run("local n = " + std::to_string(kClasses) + "\n"
                      "for i = 0, n - 1 do\n"
                      "  local p = makeProbe('Class' .. i)\n"
                      "  local own, other = 'p' .. i, 'p' .. (i + 1) % n\n"
                      "  p[own] = i assert(p[own] == i and rawget(p, own) == nil, own)\n"
                      "  assert(p[other] == nil, other)\n"
                      "  p[other] = 'raw' assert(rawget(p, other) == 'raw', other)\n"
                      "end"),
              "");
    // All instances share the probe, so the last write through a class's own property, 149, is
    // what remains.
    EXPECT_EQ(probe.size, kClasses - 1);
  }
}

// The shell is a template: its fields are copied to a new instance, with size going through
// setSize and tag stored raw, and the shell itself is left unchanged. A table that already has a
// metatable is refused with an error that carries the script's position.
TEST_F(ClassSystem, ShellsPassSetterFieldsToSetters) {
  EXPECT_EQ(lua.run("local shell = {size = 20, tag = 'x'}\n"
                    "local p = makeProbe('Probe', shell)\n"
                    "assert(p ~= shell and rawget(p, 'size') == nil and rawget(p, 'tag') == 'x')\n"
                    "assert(shell.size == 20 and shell.V_ == nil)"),
            "");
  EXPECT_EQ(probe.size, 20);
  EXPECT_EQ(lua.run("makeProbe('Probe', setmetatable({}, {}))"), "test:1: makeProbe: invalid class shell");
}

// A shell's own V_ (a table shaped like an instance) leaves the native value in place, so
// the instance still works and its finaliser still runs.
TEST_F(ClassSystem, AShellsOwnNativeValueFieldIsNotCopied) {
  EXPECT_EQ(lua.run("local p = makeProbe('Probe', {V_ = false, tag = 1})\n"
                    "assert(type(rawget(p, 'V_')) == 'userdata' and p.kind == 'native')\n"
                    "p = nil collectgarbage() collectgarbage()"),
            "");
  // Two collections still finalise the single instance exactly once. If the shell's false had
  // replaced V_, the finaliser would not have received the handle and the count would have stayed
  // at 0.
  EXPECT_EQ(probe.finalised, 1);
}

// An unregistered class name is no error: the caller gets the bare handle instead of an instance
// table.
TEST_F(ClassSystem, UnknownClassLeavesTheNativeValue) {
  EXPECT_EQ(lua.run("assert(type(makeProbe('Nobody')) == 'userdata')"), "");
}

TEST_F(ClassSystem, DerivedMembersWinAndTheFinaliserIsInherited) {
  qv::ClassDescriptor base = probeClass();
  qv::ClassDescriptor derived;
  derived.name = "Special";
  // Comes before the derived members are added, so that "name", "Grow" and "Describe" are given
  // after the inherited ones of the same name and win over them.
  qv::inheritClass(derived, base);
  qv::addClassProperty(derived, "name", getDerivedName, nullptr);
  derived.methods.push_back({"Grow", getDerivedName});
  qv::addClassMethodAlias(derived, "Describe", "describeSpecial");
  // Defined before the build for the same reason as describeProbe: the alias takes the function
  // that is global at that moment.
  ASSERT_EQ(lua.run("function describeSpecial() return 'special' end"), "");
  ASSERT_NE(qv::buildClassMetatable(derived, lua.L), LUA_NOREF);
  EXPECT_EQ(derived.finaliser, finalise);
  EXPECT_EQ(lua.run("local s = makeProbe('Special')\n"
                    "assert(s._CLASSNM == 'Special' and s.name == 'derived')\n"
                    "assert(s.size == 1 and s.width == 2)\n"
                    "assert(s:Grow() == 'derived' and s:Describe() == 'special')\n"
                    "assert(makeProbe('Probe').name == 'base')"),
            "");
}

// The new class maps size to getWidth, so it reads 1 * 2 = 2. Grow is nil because a second
// registration replaces the old members instead of merging with them.
TEST_F(ClassSystem, SecondRegistrationReplacesTheFirst) {
  qv::ClassDescriptor again;
  again.name = "Probe";
  qv::addClassProperty(again, "size", getWidth, nullptr);
  ASSERT_NE(qv::buildClassMetatable(again, lua.L), LUA_NOREF);
  EXPECT_EQ(lua.run("assert(makeProbe('Probe').size == 2 and makeProbe('Probe').Grow == nil)"), "");
}

TEST_F(ClassSystem, FinalisersGetTheNativeValueAndErrorsAreWarnings) {
  EXPECT_EQ(lua.run("makeProbe('Probe') makeProbe('Probe') collectgarbage()"), "");
  EXPECT_EQ(probe.finalised, 2);

  qv::ClassDescriptor failing;
  failing.name = "Failing";
  failing.finaliser = failingFinalise;
  ASSERT_NE(qv::buildClassMetatable(failing, lua.L), LUA_NOREF);
  lua.clearLog();
  // The global keep holds the first instance alive and the third is made after the collection, so
  // only the second is finalised there and the log has exactly one warning.
  EXPECT_EQ(lua.run("keep = makeProbe('Failing') makeProbe('Failing') collectgarbage()\n"
                    "assert(select('#', makeProbe('Failing')) == 1)"),
            "");
  EXPECT_EQ(lua.log(), "WARNING: finaliser failed\n");
  // A class without a finaliser gets no __gc: its instances cost the collector nothing.
  qv::ClassDescriptor plain;
  plain.name = "Plain";
  ASSERT_NE(qv::buildClassMetatable(plain, lua.L), LUA_NOREF);
  lua_rawgeti(lua.L, LUA_REGISTRYINDEX, qv::scriptHost.classRegistry.at("Plain"));
  EXPECT_EQ(lua_getfield(lua.L, -1, "__gc"), LUA_TNIL);
  lua_pop(lua.L, 2);
  // After finalisation V_ is cleared on the instance.
  lua_rawgeti(lua.L, LUA_REGISTRYINDEX, qv::scriptHost.classRegistry.at("Probe"));
  // Calls the finaliser by hand on a plain table shaped like an instance, since a collected
  // instance could not be inspected afterwards. The table has no metatable, so the collector will
  // not finalise it as well.
  lua_getfield(lua.L, -1, "__gc");
  lua_newtable(lua.L);
  lua_pushstring(lua.L, "V_");
  qv::newHandle(lua.L, "Probe", &probe);
  lua_rawset(lua.L, -3);
  lua_pushvalue(lua.L, -1);
  // Turns metatable, __gc, table, table into metatable, table, __gc, table. The call consumes the
  // last two and leaves one copy of the table on top to inspect.
  lua_insert(lua.L, -3);
  ASSERT_EQ(lua_pcall(lua.L, 1, 0, 0), LUA_OK);
  EXPECT_EQ(lua_getfield(lua.L, -1, "V_"), LUA_TNIL);
  // The two collected instances plus this direct call; the Failing class never touches the
  // counter.
  EXPECT_EQ(probe.finalised, 3);
}

TEST_F(ClassSystem, BuildingNeverRaisesIntoTheEngine) {
  // A global table whose reads fail: the alias lookup raises inside the build, which
  // must be logged instead of reaching Lua's panic handler.
  ASSERT_EQ(lua.run("setmetatable(_G, {__index = function(_, k) error('no global ' .. k) end})"), "");
  qv::ClassDescriptor descriptor;
  descriptor.name = "Broken";
  qv::addClassMethodAlias(descriptor, "Draw", "drawNothing");
  lua.clearLog();
  // A failed build reports LUA_NOREF, registers no class name and leaves the Lua stack as it found
  // it, which the checks below confirm one by one.
  EXPECT_EQ(qv::buildClassMetatable(descriptor, lua.L), LUA_NOREF);
  EXPECT_NE(lua.log().find("no global drawNothing"), std::string::npos) << lua.log();
  EXPECT_EQ(qv::scriptHost.classRegistry.count("Broken"), 0u);
  EXPECT_EQ(lua_gettop(lua.L), 0);
}

}  // namespace
