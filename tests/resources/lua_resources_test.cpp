/*
 * Runs short Lua chunks against the resource globals and checks how handles turn into reference
 * counts on the C++ records. The fixture registers a fake Image kind, starts two loader threads
 * and gives images/hero.png the short name "hero". Chunks leave their results in Lua globals,
 * which the C++ side then reads. References are dropped by clearing those globals and forcing a
 * collection, and settleResources lets the loading work finish before a record's state is checked.
 */
#include "resources/lua_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/fake_kind.h"
#include "resources/resource_loading.h"
#include "script/handles.h"
#include "script/lua_state.h"
#include "support/log_capture.h"

namespace {

using qv::Resource;
using qv::ResourceState;
using qvtest::refcountOf;
using qvtest::settleResources;
using qvtest::stateOf;

class LuaResourcesThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    images.registerKind();
    qv::startResourceLoaders(2);
    L = luaL_newstate();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    // A failure here skips the test body, but TearDown still runs and closes the state, since L is
    // already set.
    ASSERT_TRUE(qv::registerResourceGlobals(L));
    hero = qv::findOrCreateResource("Image", "images/hero.png");
    qv::registerResourceNames({{hero, "hero"}});
  }
  void TearDown() override {
    // Closing Lua must come before the resource system stops, so that the releases still reach
    // live records. L is null when a test has closed the state itself.
    if (L) lua_close(L);  // releases what the handles still hold
    qv::stopResourceSystem();
    images.freeLeftovers();
  }

  // Runs a chunk; the error text, or "" when it ran.
  std::string run(const std::string& code) {
    // Named as a game script is, so errors begin with "test:<line>:".
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      // An error value that is neither a string nor a number has no text, and "?" keeps it from
      // looking like success.
      std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
      lua_pop(L, 1);
      return error;
    }
    return "";
  }
  // An unset global also reads as false, so a false result alone does not prove that the chunk
  // assigned it.
  bool globalBool(const char* name) {
    lua_getglobal(L, name);
    bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
  }
  // Gives "" when the global is not a handle, which tells a wrong value apart from a handle of
  // another type.
  std::string globalHandleType(const char* name) {
    lua_getglobal(L, name);
    qv::ObjectHandle* handle = qv::toHandle(L, -1);
    std::string type = handle ? handle->typeName : "";
    lua_pop(L, 1);
    return type;
  }

  qvtest::FakeKind images{"Image"};
  lua_State* L = nullptr;
  Resource* hero = nullptr;
};

TEST_F(LuaResourcesThreaded, CountedHandlesHoldOneReferenceEachUntilCollected) {
  // The short and the full name lead to the same record, but each call makes a handle of its own,
  // hence a count of 2.
  ASSERT_EQ(run("a = openResource('Image', 'hero'); b = openResource('Image', 'images/hero.png')"), "");
  EXPECT_EQ(refcountOf(hero), 2u);
  EXPECT_EQ(globalHandleType("a"), "Image");
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(hero), ResourceState::Loaded);

  // A full collection runs the finalizer of the handle that became unreachable, and that gives
  // back exactly one reference.
  ASSERT_EQ(run("a = nil; collectgarbage()"), "");
  EXPECT_EQ(refcountOf(hero), 1u);
  ASSERT_EQ(run("b = nil; collectgarbage()"), "");
  EXPECT_EQ(refcountOf(hero), 0u);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(hero), ResourceState::Unloaded);
}

TEST_F(LuaResourcesThreaded, FileHandlesCountNothingAndOpenIntoCountedHandles) {
  ASSERT_EQ(run("h = openResource('Image', 'hero'); f = toFile(h)\n"
                "fileIsFile, handleIsFile, numberIsFile, nilIsFile = isFile(f), isFile(h), isFile(42), isFile(nil)\n"
                "r = _GETRHCD('Image', 'images/hero.png'); g = _GETFHCD('Image', 'images/hero.png')\n"
                "gIsFile = isFile(g)"),
            "");
  EXPECT_TRUE(globalBool("fileIsFile"));
  EXPECT_FALSE(globalBool("handleIsFile"));
  EXPECT_FALSE(globalBool("numberIsFile"));
  EXPECT_FALSE(globalBool("nilIsFile"));
  EXPECT_TRUE(globalBool("gIsFile"));
  EXPECT_EQ(globalHandleType("r"), "Image");
  EXPECT_EQ(refcountOf(hero), 1u);  // only h counts

  // The file handle carries the kind and the name, so one argument is enough. The new handle adds
  // its reference to that of h: 1 + 1 = 2.
  ASSERT_EQ(run("c = openResource(f)"), "");
  EXPECT_EQ(globalHandleType("c"), "Image");
  EXPECT_EQ(refcountOf(hero), 2u);
  // Lua fills the missing values of a multiple assignment with nil, so all five globals are
  // cleared.
  ASSERT_EQ(run("h, c, f, r, g = nil; collectgarbage()"), "");
  EXPECT_EQ(refcountOf(hero), 0u);
}

TEST_F(LuaResourcesThreaded, TheSixGlobalsRefuseWhatTheyCannotTake) {
  qv::findOrCreateResource("Image", "exists.png");  // a record, but never registered
  qv::setResourceKindFolder("Tileset", "");         // a kind that has no files of its own
  struct Case {
    std::string code, error;
  };
  const std::vector<Case> cases = {
      {"toFile(toFile(openResource('Image', 'hero')))", "test:1: toFile: Expected resource"},
      {"toFile(42)", "test:1: toFile: Expected resource"},
      {"toFile()", "test:1: toFile: Expected resource"},
      {"toFile(_GETRHCD('Tileset', 't'))", "test:1: toFile: Expected resource"},
      {"openResource('Image', 'nothing.png')", "test:1: openResource: invalid Image 'nothing.png': not a name under game.json's \"names\" nor a built-in name"},
      {"openResource('Image', 'exists.png')", "test:1: openResource: invalid Image 'exists.png': not a name under game.json's \"names\" nor a built-in name"},
      {"openResource('Audio', 'hero')", "test:1: openResource: invalid Audio 'hero': not a name under game.json's \"names\" nor a built-in name"},  // short names are per kind
      {"openResource('Image')", "test:1: openResource: received 'string' but expected 'File' for argument 1"},
      {"openResource(openResource('Image', 'hero'))", "test:1: openResource: received 'Image' but expected 'File' for argument 1"},
      {"openResource()", "test:1: openResource: received 'no value' but expected 'File' for argument 1"},
      {"_GETRHCD('Image', {})", "test:1: _GETRHCD: received 'table' but expected 'string' for argument 2"},
      // A kind named like an object's handle type would pass that object's checks.
      {"_GETRHCD('Text', 't')", "test:1: _GETRHCD: invalid resource kind 'Text'"},
      {"_GETFHCD(nil, 'x')", "test:1: _GETFHCD: received 'nil' but expected 'string' for argument 1"},
  };
  // The chunks are single lines, so every expected position is test:1. The texts are compared
  // whole, including the argument number and the type received.
  for (const auto& c : cases) EXPECT_EQ(run(c.code), c.error) << c.code;
  // Some refused calls had already opened hero for their argument. Once those handles are
  // collected the count must be 0, so an error leaves no reference behind.
  ASSERT_EQ(run("collectgarbage()"), "");
  EXPECT_EQ(refcountOf(hero), 0u);
}

TEST_F(LuaResourcesThreaded, ResourcesAreReadyOnceEveryLoadIsDone) {
  qvtest::Gate loading;
  // Holds the loader inside hero's load, so the load cannot finish before the chunk below asks
  // whether resources are ready.
  images.holdLoadAt(&loading, "images/hero.png");
  ASSERT_EQ(run("h = openResource('Image', 'hero'); ready = areResourcesReady()"), "");
  EXPECT_FALSE(globalBool("ready"));
  ASSERT_FALSE(loading.awaitArrival().empty());
  loading.open();
  ASSERT_TRUE(settleResources());
  ASSERT_EQ(run("ready = areResourcesReady()"), "");
  EXPECT_TRUE(globalBool("ready"));
}

// A handle of a record that nothing holds never loads: said once per record, at the
// caller's line; a record a handle or a script's --uses line holds is not warned about.
TEST_F(LuaResourcesThreaded, AHandleOfWhatNothingHoldsIsWarnedAboutOnce) {
  qvtest::LogCapture log;
  ASSERT_EQ(run("h = openResource('Image', 'hero')\nheld = _GETRHCD('Image', 'hero')\n"
                "for i = 1, 3 do\n  lost = _GETRHCD('Image', 'cave.png')\nend\nother = _GETRHCD('Image', 'ground.png')"),
            "");
  const std::string warning = "test:4: _GETRHCD: the Image 'cave.png' never loads: no --uses Image cave.png line of a "
                              "loaded script lists it, and no handle holds it\n";
  const std::string text = log.text();
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  // The first and the last match are at the same place when the warning appears exactly once.
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned more than once\n" << text;
  EXPECT_NE(text.find("test:6: _GETRHCD: the Image 'ground.png' never loads"), std::string::npos) << text;
  EXPECT_EQ(text.find("'hero'"), std::string::npos) << text;
  // The warning does not turn the call into a failure: the script still gets an Image handle.
  EXPECT_EQ(globalHandleType("lost"), "Image");
}

TEST_F(LuaResourcesThreaded, AHandleCollectedAfterShutdownBeganChangesNothing) {
  ASSERT_EQ(run("h = openResource('Image', 'hero')"), "");
  ASSERT_TRUE(settleResources());
  // Started after the load has settled, so the log covers just the shutdown and the late
  // collection.
  qvtest::LogCapture log;
  qv::stopResourceSystem();  // the record is gone; the handle must not touch it
  ASSERT_EQ(run("h = nil; collectgarbage()"), "");
  lua_close(L);
  // Keeps TearDown from closing the state a second time. TearDown does call stopResourceSystem
  // again, so that call has to bear being repeated.
  L = nullptr;
  EXPECT_EQ(log.text(), "");
}

}  // namespace
