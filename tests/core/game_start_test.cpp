// Game start in-process: the state and the API built by the start-up worker itself, a
// small game built by qvpack, its setup read and started, and the test thread playing the
// game thread: each step runs the script update hook (the blobs' Update methods, then the
// call-queue flush) and the resource completion step, in the order of the hook list.

#include "core/game_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_shutdown.h"
#include "core/frame_hooks.h"
#include "core/startup_worker.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "resources/archive_format.h"
#include "resources/fake_kind.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "resources/script_file.h"
#include "resources/script_kind.h"
#include "script/blobs.h"
#include "script/script_host.h"
#include "support/engine_run.h"
#include "support/pack_run.h"
#include "text/languages.h"

namespace {

namespace fs = std::filesystem;

// game.json of the test game; `extra` adds or replaces top-level fields. The scripts
// come from a folder source beside the archive, so the start script is listed as external.
std::string gameJson(const std::string& extra) {
  const std::string startScript = R"("Script": {"resources": [{"name": "main", "external": true}]})";
  std::string fields = extra;
  const std::string kinds = R"("kinds": {)";
  const size_t at = fields.find(kinds);
  if (at == std::string::npos)
    fields += ", " + kinds + startScript + "}";
  else
    fields.insert(at + kinds.size(), startScript + ", ");
  return R"({"folder": "test", "title": "Test Game", "author": "Us", "year": "2026", "version": "1.0",
    "gameSize": [320, 180], "windowSize": [640, 360], "minSize": [320, 180], "maxSize": [1920, 1080],
    "lockGameSize": false, "resizable": true, "startScript": "main")" +
         fields + "}";
}

class GameStartThreaded : public ::testing::Test {
 protected:
  // Builds the game, mounts it, runs the worker's body and starts the game.
  // `beforeStart` runs once the engine is up, just before the game starts.
  void start(const std::map<std::string, std::string>& scripts, const std::string& extra = R"(, "languages": ["en"])",
             const std::function<void()>& beforeStart = {}) {
    const fs::path source = folder.path() / "source";
    qvtest::writeFile(source / "game.json", gameJson(extra));
    qvtest::PackResult pack = qvtest::runPack({"game", source.string(), (folder.path() / "game").string()});
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
    // Script files lie in a folder source, named by their file keys.
    const fs::path scriptFolder = folder.path() / "scripts";
    fs::create_directories(scriptFolder);
    for (const auto& [name, chunk] : scripts) {
      auto* writer = new qv::MemoryWriter;
      qv::BinaryStream out(writer);
      ASSERT_TRUE(qv::writeScriptFile(out, {}, chunk));
      qvtest::writeFile(scriptFolder / qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + name), writer->text());
    }
    ASSERT_TRUE(qv::mountGameSource((folder.path() / "game" / "arch.qva").string()));
    ASSERT_TRUE(qv::mountGameSource(scriptFolder.string()));

    ASSERT_TRUE(qv::initEngine());
    L = qv::scriptHost.luaState;
    std::string error;
    setup = qv::readGameSetup("test", &error);
    ASSERT_TRUE(setup) << error;
    if (beforeStart) beforeStart();
    qv::startGame(setup.get());
  }

  void TearDown() override {
    if (qv::scriptHost.luaState) qv::shutdownEngine();
    qv::currentSetup.store(nullptr);
    if (setup) qv::destroyGameSetup(*setup);
    qv::unmountGameSources();
    qv::clearFrameHooks();
    qv::resetScriptHookState();
  }

  // One game step, as the sorted update list runs it.
  void step() {
    qv::scriptUpdateHook();
    qv::finishLoadedResources();
  }
  // Steps until the Lua expression is true; the number of steps taken, or -1 after a
  // minute. The start script and the resources load on the loader threads, which a busy
  // machine may hold up for any number of steps: the bound is time, not steps.
  int stepUntil(const std::string& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int steps = 1;; ++steps) {
      step();
      if (truth(condition)) return steps;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      if (steps > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string text(const std::string& expression) {
    std::string code = "return tostring(" + expression + ")";
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + error;
    }
    std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
  }
  bool truth(const std::string& expression) { return text("(" + expression + ") and true or false") == "true"; }

  qvtest::TempFolder folder;
  qvtest::LogCapture log;
  std::unique_ptr<qv::GameSetup> setup;
  lua_State* L = nullptr;
};

// What the start script records; `Events` is a global table of the game.
constexpr const char* kTracer = R"(
  Events = Events or {}
  local function trace(text) Events[#Events + 1] = text end
)";

TEST_F(GameStartThreaded, TheStartScriptRunsAsABlobOnceResourcesAreReady) {
  ASSERT_NO_FATAL_FAILURE(start({{"main", std::string(kTracer) + R"(
    function Self:Setup() trace("Setup " .. self.class) end
    function Self:Activated() trace("Activated " .. tostring(isBlobActive(self))) end
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      trace("Update")
      if self.steps == 2 then deactivateBlob(self) end
    end
    function Self:Deactivated() trace("Deactivated") end
  )"}}));
  // The boot blob is listed by the first step's flush; nothing of the game runs before
  // the start script has loaded.
  EXPECT_EQ(text("#(Events or {})"), "0");
  ASSERT_GT(stepUntil("Events and #Events >= 5"), 0) << log.text();
  step();
  EXPECT_EQ(text("table.concat(Events, ', ')"), "Setup main, Activated true, Update, Update, Deactivated");
}

TEST_F(GameStartThreaded, TheSetupBecomesTheGamesState) {
  ASSERT_NO_FATAL_FAILURE(start({{"main", "Self.loaded = true"}},
        R"(, "languages": ["en", "de"], "kinds": {"Image": {"folder": "img", "names": {"hero": "hero.png"}},
              "Material": {"folder": "mat"}, "Map": {"folder": "maps"}})"));
  EXPECT_EQ(qv::currentSetup.load(), setup.get());
  EXPECT_EQ(text("PROJECT_TITLE"), "Test Game");
  EXPECT_EQ(text("PROJECT_AUTHOR"), "Us");
  EXPECT_EQ(text("type(PROJECT_YEAR) .. ' ' .. PROJECT_YEAR"), "string 2026");
  EXPECT_EQ(text("PROJECT_VERSION"), "1.0");
  EXPECT_EQ(text("QUORVANTIS_LOADERRORS"), "nil");
  // Materials lend their folder to shapers and painters; maps lend theirs to tilesets.
  EXPECT_EQ(qv::getResourceKindFolder("Image"), "img/");
  EXPECT_EQ(qv::getResourceKindFolder("Shaper"), "mat/");
  EXPECT_EQ(qv::getResourceKindFolder("Painter"), "mat/");
  EXPECT_EQ(qv::getResourceKindFolder("Material"), "");
  EXPECT_EQ(qv::getResourceKindFolder("Tileset"), "maps/");
  EXPECT_EQ(qv::gameLanguages.keyBaseString, "en=de=");
  EXPECT_TRUE(setup->setupLanguages.empty());
  // The short name is registered, so a script may open it.
  EXPECT_EQ(text("pcall(openResource, 'Image', 'hero')"), "true");
}

TEST_F(GameStartThreaded, EmptyMaterialAndMapFoldersLeaveTheirNeighboursAlone) {
  // Material and Map listed with empty folders: their neighbours keep their own (the
  // tileset's folder is set by hand: a game description cannot give it one).
  ASSERT_NO_FATAL_FAILURE(start({{"main", ""}}, R"(, "kinds": {"Material": {"folder": ""}, "Shaper": {"folder": "sh"},
        "Painter": {"folder": "pt"}, "Map": {"folder": ""}, "Font": {"folder": "fonts"}})",
        [] { qv::setResourceKindFolder("Tileset", "tiles/"); }));
  EXPECT_EQ(qv::getResourceKindFolder("Shaper"), "sh/");
  EXPECT_EQ(qv::getResourceKindFolder("Painter"), "pt/");
  EXPECT_EQ(qv::getResourceKindFolder("Font"), "fonts/");
  EXPECT_EQ(qv::getResourceKindFolder("Tileset"), "tiles/");
}

TEST_F(GameStartThreaded, ErrorsInTheGamesMethodsAreWarningsAndTheGameGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start({{"main", R"(
    function Self:Update()
      Count = (Count or 0) + 1
      if Count == 1 then error("first step fails") end
    end
  )"}}));
  ASSERT_GT(stepUntil("Count and Count >= 3"), 0) << log.text();
  EXPECT_NE(log.text().find("[main]:4: first step fails"), std::string::npos) << log.text();
}

// The mistakes a newcomer makes in calls to the engine, one per step of the start script:
// each is a warning that names the script's line, the engine function and what was wrong,
// and the game goes on to the next.
TEST_F(GameStartThreaded, AMistakeInAnEngineCallNamesTheLineTheFunctionAndTheValue) {
  struct Mistake {
    std::string call;
    std::string message;  // after the place
  };
  const std::vector<Mistake> mistakes = {
      {"openResource('Material', '*ClearTextur2D')",
       "openResource: invalid Material '*ClearTextur2D': not a name under game.json's \"names\" nor a built-in name"},
      {"pushMaterial(nil)", "pushMaterial: received 'nil' but expected 'Material' for argument 1"},
      {"drawText({})", "drawText: received 'nil' but expected 'Text' for argument 1"},
      {"local write = makeText write('Sans', 'x')", "makeText: received 'string' but expected 'Font' for argument 1"},
      {"applyForce({}, {1, 1})", "applyForce: received 'nil' but expected 'Body' for argument 1"},
      {"activateBlob(5)", "activateBlob: invalid blob"},
      {"readLore(openResource('Image', 'hero'))", "readLore: received 'Image' but expected 'Lore' for argument 1"},
      {"pcall(makeScriptBlob, 5) makeScriptBlob(5)", "makeScriptBlob: received 'number' but expected 'Script' for argument 1"},
  };
  std::string script = "local mistakes = {}\n";
  for (size_t i = 0; i < mistakes.size(); ++i)
    script += "mistakes[" + std::to_string(i + 1) + "] = function() " + mistakes[i].call + " end\n";
  script += R"(
    function Self:Update()
      Step = (Step or 0) + 1
      if mistakes[Step] then mistakes[Step]() end
    end
  )";
  ASSERT_NO_FATAL_FAILURE(start({{"main", script}}, R"(, "kinds": {"Image": {"folder": "img", "names": {"hero": "hero.png"}}})"));
  ASSERT_GT(stepUntil("Step and Step > " + std::to_string(mistakes.size())), 0) << log.text();
  const std::string text = log.text();
  for (size_t i = 0; i < mistakes.size(); ++i) {
    const std::string line = "[main]:" + std::to_string(i + 2) + ": " + mistakes[i].message + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << mistakes[i].call << "\n" << text;
  }
}

// A name that the game lists but whose file no archive holds gives a handle that never
// loads: its first load says so, naming the kind and the resource, once.
TEST_F(GameStartThreaded, AResourceWhoseFileNoArchiveHoldsIsReportedOnce) {
  ASSERT_NO_FATAL_FAILURE(start({{"main", R"(
    function Self:Update()
      Step = (Step or 0) + 1
      if Step == 1 then Hero = openResource('Image', 'hero') Again = openResource('Image', 'hero') end
    end
  )"}}, R"(, "kinds": {"Image": {"folder": "img", "names": {"hero": "hero.png"}}})"));
  ASSERT_GT(stepUntil("Step and Step > 2"), 0) << log.text();
  ASSERT_TRUE(qvtest::settleResources(std::chrono::seconds(60)));
  const std::string warning = "WARNING: No game archive holds the Image 'hero.png'; its handle never loads.\n";
  const std::string text = log.text();
  const size_t first = text.find(warning);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
}

TEST_F(GameStartThreaded, AStartScriptThatCannotLoadIsReportedAndRunsNoGameCode) {
  setenv("QV_MESSAGE_BOX", "log", 1);  // the box as a log line, not a window that waits
  ASSERT_NO_FATAL_FAILURE(start({}));  // "main" is in no game source
  // Steps until the failed load is over, then a few more for the boot blob to give way.
  ASSERT_GT(stepUntil("areResourcesReady()"), 0) << log.text();
  for (int i = 0; i < 50; ++i) step();
  // The boot blob went without making a blob of a script that has no class; the game ends.
  EXPECT_EQ(text("#(Events or {})"), "0");
  qv::pushActiveBlobList(L);
  EXPECT_EQ(lua_rawlen(L, -1), 0u);
  lua_pop(L, 1);
  const std::string why = "The game's start script 'main' could not be loaded: no game archive holds its file.";
  EXPECT_NE(log.text().find("ERROR: " + why + "\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("]: The game's start script 'main' could not be loaded:\nno game archive holds its file."),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(qv::startScriptFailed.exchange(false));  // the process's exit code: 1
  unsetenv("QV_MESSAGE_BOX");
}

}  // namespace

namespace {

// Shutdown of a running game: every blob hears Deactivated, what those methods queue runs
// before Lua closes, errors on the way are warnings, and a clean game leaves nothing open.
TEST_F(GameStartThreaded, ShutdownDeactivatesEveryBlobAndRunsWhatTheyQueue) {
  ASSERT_NO_FATAL_FAILURE(start({{"main", R"(
    function Self:Activated()
      local helper = {Deactivated = function() error("helper fails on the way out") end}
      activateBlob(helper)
      Running = true
    end
    function Self:Deactivated()
      addSceneCall(function() warn("queued by Deactivated ran") end)
    end
  )"}}));
  ASSERT_GT(stepUntil("Running"), 0) << log.text();
  step();
  qv::shutdownEngine();
  EXPECT_EQ(qv::scriptHost.luaState, nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("WARNING: queued by Deactivated ran"), std::string::npos) << text;
  EXPECT_NE(text.find("helper fails on the way out"), std::string::npos) << text;
  EXPECT_EQ(text.find("left open"), std::string::npos) << text;
}

TEST_F(GameStartThreaded, ShutdownNamesAResourceAScriptHeldOnPurpose) {
  // An image that links itself hard never lets go; the script holds it through a
  // registered short name.
  qvtest::FakeKind images("Image");
  images.link("keeper.png", "keeper.png", true);
  ASSERT_NO_FATAL_FAILURE(start({{"main", R"(
    function Self:Activated() Held = openResource("Image", "keeper") end
  )"}}, R"(, "kinds": {"Image": {"names": {"keeper": "keeper.png"}}})"));
  images.registerKind();
  ASSERT_GT(stepUntil("Held ~= nil"), 0) << log.text();
  ASSERT_GT(stepUntil("areResourcesReady()"), 0);
  qv::shutdownEngine();
  EXPECT_NE(log.text().find("WARNING: Image keeper.png left open"), std::string::npos) << log.text();
  images.freeLeftovers();
}

}  // namespace
