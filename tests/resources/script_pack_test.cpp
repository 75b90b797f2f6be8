// qvpack's Script kind: a .lua source packed into a game archive loads as a Script
// resource with the dependencies its description and its header list (the image and the
// sound they name come from another archive: the game lists them as external).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_loading.h"
#include "resources/script_kind.h"
#include "script/lua_state.h"
#include "script/script_host.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {

namespace fs = std::filesystem;
using qv::Resource;

// Writes a small game source folder, runs the packer on it, then either mounts the archive and
// loads its scripts through the engine or checks how the packer refuses. gameJson splices each
// test's Script entries unescaped into an otherwise fixed description, so they must be valid JSON
// list elements. A test writes its .lua files first, then calls pack, and only after exit code 0
// calls startOnPackedGame, which hands back the Lua state the checks read.
std::string gameJson(const std::string& scripts) {
  return R"({"folder": "packed", "title": "T", "author": "A", "year": "2026", "version": "1",
    "gameSize": [320, 180], "windowSize": [640, 360], "minSize": [320, 180], "maxSize": [1920, 1080],
    "startScript": "main", "kinds": {"Script": {"folder": "scripts", "resources": [)" +
         scripts + R"(]},
    "Image": {"resources": [{"name": "hero.png", "external": true}]},
    "Audio": {"resources": [{"name": "jump.opus", "external": true}]}}})";
}

class ScriptPackThreaded : public ::testing::Test {
 protected:
  // Can be called repeatedly in one test: game.json is written anew each time, while the .lua
  // files already in src stay.
  qvtest::PackResult pack(const std::string& scripts) {
    qvtest::writeFile(folder.path() / "src" / "game.json", gameJson(scripts));
    return qvtest::runPack({"game", (folder.path() / "src").string(), (folder.path() / "out").string()});
  }
  // Mounts the packed archive and starts what loading a script needs, as game start does.
  lua_State* startOnPackedGame() {
    // A failed mount returns before any loader or Lua state is started; callers must assert on the
    // null.
    if (!qv::mountGameSource((folder.path() / "out" / "arch.qva").string())) return nullptr;
    qv::registerScriptKind();
    // The same folder that gameJson gives the Script kind, with the slash added.
    qv::setResourceKindFolder("Script", "scripts/");
    qv::startResourceLoaders(2);
    lua_State* L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    return L;
  }
  // Also runs after a failed ASSERT and in the test that never starts the engine, so these calls
  // must cope with nothing having been started.
  void TearDown() override {
    qv::closeLuaState();
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }
  qvtest::TempFolder folder;
};

TEST_F(ScriptPackThreaded, APackedSourceLoadsWithTheDependenciesOfItsDescriptionAndHeader) {
  // hero.png is named by both header and description, enemy only by the header and jump.opus only
  // by the description, so the set expected below needs both sources merged and the duplicate
  // dropped.
  qvtest::writeFile(folder.path() / "src" / "lua" / "main.lua",
                    "-- the start script\n--uses Image hero.png\n--uses Script enemy\n\n"
                    "Self.answer = 42\n--uses Audio not.read  (after the first line of code)\n");
  qvtest::writeFile(folder.path() / "src" / "lua" / "enemy.lua", "Self.hp = 3\n");
  qvtest::PackResult result = pack(
      R"({"name": "main", "source": "lua/main.lua", "dependencies": {"Audio": ["jump.opus"], "Image": ["hero.png"]}},
         {"name": "enemy", "source": "lua/enemy.lua"})");
  ASSERT_EQ(result.exitCode, 0) << result.output;

  lua_State* L = startOnPackedGame();
  ASSERT_NE(L, nullptr);
  Resource* main = qv::findOrCreateResource("Script", "main");
  qv::takeResourceReference(main);
  ASSERT_TRUE(qvtest::settleResources());

  Resource* enemy = qv::findOrCreateResource("Script", "enemy");
  Resource* hero = qv::findOrCreateResource("Image", "hero.png");
  Resource* jump = qv::findOrCreateResource("Audio", "jump.opus");
  {
    // The set is shared with the resource loaders, so it is read under their mutex; the block ends
    // the lock before the next resource call.
    std::lock_guard lock(qv::resourceMutex);
    EXPECT_EQ(main->dependencies, (std::set<Resource*>{enemy, hero, jump}));
  }
  // findResource does not create what it looks for, so null shows that the late --uses line
  // registered nothing.
  EXPECT_EQ(qv::findResource("Audio", "not.read"), nullptr);
  lua_rawgeti(L, LUA_REGISTRYINDEX, qv::scriptHost.scriptClassesRef);
  lua_getfield(L, -1, "main");
  lua_getfield(L, -1, "__index");
  lua_getfield(L, -1, "answer");
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  // Four values are on the stack here (classes, main, its __index, answer), so -4 is the classes
  // table again.
  lua_getfield(L, -4, "enemy");
  lua_getfield(L, -1, "__index");
  lua_getfield(L, -1, "hp");
  EXPECT_EQ(lua_tointeger(L, -1), 3);
  lua_settop(L, 0);
  qv::releaseResourceReference(main);
}

// The engine trims the spaces before a name's settings; the packed file must carry the
// key of that trimmed name, or the script silently fails to load.
TEST_F(ScriptPackThreaded, ANameWithSettingsIsKeyedAsTheEngineSplitsIt) {
  qvtest::writeFile(folder.path() / "src" / "boss.lua", "Self.hp = 9\n");
  // The backslashes are JSON escapes inside a raw string: the entry's name holds plain quotes, and
  // three spaces before the brace.
  qvtest::PackResult result =
      pack(R"({"name": "main", "source": "boss.lua"}, {"name": "boss   {\"level\": 2}", "source": "boss.lua"})");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  lua_State* L = startOnPackedGame();
  ASSERT_NE(L, nullptr);
  // Asks with one space where the entry has three; data arrives only if both spellings lead to the
  // same key.
  Resource* boss = qv::findOrCreateResource("Script", "boss {\"level\": 2}");
  qv::takeResourceReference(boss);
  ASSERT_TRUE(qvtest::settleResources());
  EXPECT_TRUE(qvtest::hasData(boss));
  qv::releaseResourceReference(boss);
}

TEST_F(ScriptPackThreaded, RefusesWhatItCannotPack) {
  // An empty source is readable and has no header, so in the cases using it only the entry itself
  // can be at fault.
  qvtest::writeFile(folder.path() / "src" / "ok.lua", "");
  qvtest::writeFile(folder.path() / "src" / "badheader.lua", "--uses Image\n");
  std::string many;
  // Builds "s0" to "s255", which is 256 names and so one past the limit of 255; the first gets no
  // leading comma.
  for (int i = 0; i < 256; ++i) many += std::string(i ? "," : "") + "\"s" + std::to_string(i) + "\"";
  struct Case {
    std::string entry, message;
  };
  const std::vector<Case> cases = {
      {R"({"name": "a", "source": "ok.lua", "dependencies": {"Tileset": ["t"]}})", "unknown kind 'Tileset'"},
      {R"({"name": "a", "source": "ok.lua", "extra": 1})", "kinds.Script.resources[0].extra: unknown field"},
      {R"({"name": "a", "source": "missing.lua"})", "cannot read missing.lua"},
      {R"({"source": "ok.lua"})", "kinds.Script.resources[0].name: missing"},
      {R"({"name": "a", "source": "ok.lua", "dependencies": {"Script": [)" + many + "]}}", "more than 255 Script"},
      {R"({"name": "a", "source": "ok.lua", "dependencies": {"Image": "x.png"}})", "expected a list of names"},
      {R"({"name": "a", "source": "badheader.lua"})", "badheader.lua line 1: expected '--uses KIND NAME'"},
  };
  for (const auto& c : cases) {
    qvtest::PackResult result = pack(c.entry);
    EXPECT_EQ(result.exitCode, 1) << c.entry;
    // Looks for a fragment, since the packer's output may hold more text around the message.
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.entry << "\n" << result.output;
  }
}

}  // namespace
