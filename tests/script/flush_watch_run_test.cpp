// Whole runs of games that loop on their own requests inside one flush, so that the step
// never ends: one stop signal, or one close of the window, ends each as a game always ends
// (the shutdown's Deactivated, the saves written, the closing line, status 0), and the log
// names what looped.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/run_ending.h"

namespace {

constexpr const char* kSaveSchema = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
    {"name": "best", "type": "i32", "default": 0}]}]}])";

// The loops a game makes for itself, each armed at the 30th step (after a save) and armed
// again by the start blob's Deactivated at the shutdown (after another): a scene call that
// "waits a frame" by queueing itself, and a blob whose Activated deactivates it and whose
// Deactivated activates it again, set off from Update or from a scene call. Each is ended
// once by SIGINT and once by closing the window.
TEST(FlushWatchRun, OneStopOrOneWindowCloseEndsAGameThatLoopsOnItsOwnRequests) {
  struct Loop {
    const char* name;
    const char* warning;  // the start of the warning that names the loop
    const char* cut;      // what the log says of the loop being cut short
  };
  const Loop loops[] = {
      {"waiting scene call",
       "WARNING: [main]:4: the scene phase of one flush has run 10000 calls queued while it ran, the last one queued of "
       "the function defined here; a call queued from inside its own phase runs in the same flush, not the next one",
       "phase of one flush kept queueing calls for itself: that pass ended there"},
      {"ping-pong from Update",
       "WARNING: 10000 blob requests were made in one flush of queued calls; the last one, activateBlob, was asked for "
       "by the Deactivated of the blob of Script \"spawner\"",
       "so that the game could end, the flush dropped "},
      {"ping-pong from a scene call",
       "WARNING: 10000 blob requests were made in one flush of queued calls; the last one, deactivateBlob, was asked "
       "for by the Activated of the blob of Script \"spawner\"",
       "so that the game could end, the flush dropped "},
  };
  for (const Loop& loop : loops) {
    for (const qvtest::StopRequest request : qvtest::kStopRequests) {
      const std::string what = std::string(loop.name) + ", ended by " + qvtest::stopRequestName(request);
      SCOPED_TRACE(what);
      qvtest::TempFolder folder;
      qvtest::PackedGame game;
      game.codename = "Loops";
      game.schemas = kSaveSchema;
      game.scripts = {{"main", std::string("--uses Script spawner\nlocal row = '") + loop.name + R"('
local start
local function waitFrames()
  if getFrame() >= start + 10 then return end
  addSceneCall(waitFrames)
end
local function arm(self)
  if row == "waiting scene call" then start = getFrame() addSceneCall(waitFrames)
  elseif row == "ping-pong from Update" then activateBlob(self.spawner)
  else addSceneCall(function() activateBlob(self.spawner) end) end
end
function Self:Setup() self.spawner = makeScriptBlob(_GETRHCD("Script", "spawner")) end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption("Loop: " .. row) end
  if self.steps == 30 then
    startDataSave('before', 'save', {best = 1})
    print("looping")
    arm(self)
  end
end
function Self:Deactivated()
  startDataSave('quit', 'save', {best = 2})
  print("deactivated")
  arm(self)
end
)"},
                      {"spawner", R"(
function Self:Activated() deactivateBlob(self) end
function Self:Deactivated() activateBlob(self) end
)"}};
      qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
      const qvtest::StopOnceSeen stop(run, request, loop.warning, std::string("Loop: ") + loop.name);
      const qvtest::EngineResult result = qvtest::runEngine(run);
      ASSERT_FALSE(result.timedOut) << result.output;
      stop.expectSent(result);
      qvtest::expectEndedAsUsual(result);
      EXPECT_TRUE(result.contains(loop.warning)) << result.output;
      EXPECT_TRUE(result.contains(loop.cut)) << result.output;
      EXPECT_TRUE(result.hasLine("deactivated")) << result.output;
      qvtest::expectSavesWritten(result, "Loops", {"before", "quit"});
    }
  }
}

// A step that only does much is no loop: it activates 10,001 bullets, and a scene call
// activates 10,001 more, ends the game and switches to a level whose saver saves in its
// Activated and, at the shutdown, in its Deactivated. Nothing is dropped (both saves are
// written), and nothing is said to repeat.
TEST(FlushWatchRun, ALargeStepThatEndsTheGameKeepsItsLastSwitchAndItsSaves) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Bullets";
  game.schemas = kSaveSchema;
  game.scripts = {{"main", R"(--uses Script saver
function Self:Setup() self.saver = makeScriptBlob(_GETRHCD("Script", "saver")) end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 3 then
    for i = 1, 10001 do activateBlob({}) end
    local driver, saver = self, self.saver
    addSceneCall(function()
      for i = 1, 10001 do activateBlob({}) end
      endGame()
      setActiveBlobs({driver, saver})
    end)
  end
end
)"},
                  {"saver", R"(
function Self:Activated() startDataSave('entered', 'save', {best = 1}) end
function Self:Deactivated() startDataSave('left', 'save', {best = 2}) end
)"}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  EXPECT_FALSE(result.contains("dropped")) << result.output;
  EXPECT_FALSE(result.contains("blob requests were made in one flush")) << result.output;
  qvtest::expectSavesWritten(result, "Bullets", {"entered", "left"});
}

// A game that ends by itself with more requests at its shutdown than the bound: 10,050
// blobs, each of whose Deactivated activates a farewell blob. Nothing loops, so nothing is
// dropped, and nothing is said to repeat: every farewell is heard (counted as Lua closes).
TEST(FlushWatchRun, AShutdownWithMoreRequestsThanTheBoundLosesNone) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Farewells";
  game.scripts = {{"main", R"(
heard = 0
count = setmetatable({}, {__gc = function() print("heard " .. heard .. " farewells") end})
local farewell = {Activated = function() heard = heard + 1 end}
local function leaver()
  return {Deactivated = function() activateBlob(setmetatable({}, {__index = farewell})) end}
end
function Self:Setup() for i = 1, 10050 do activateBlob(leaver()) end end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 3 then endGame() end
end
)"}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("heard 10050 farewells")) << result.output;
  EXPECT_FALSE(result.contains("dropped")) << result.output;
  EXPECT_FALSE(result.contains("blob requests were made in one flush")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace
