// Whole runs of games whose script never returns (a loop whose exit condition is wrong):
// one stop signal, or one close of the window as a window manager sends it, ends each as a
// game always ends (the shutdown's Deactivated, the saves written, the closing line, status
// 0), and one line names the place and the function the script was stopped in.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/stop_signal.h"
#include "script/script_interrupt.h"
#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/run_ending.h"
#include "support/x11_client.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSaveSchema = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
    {"name": "best", "type": "i32", "default": 0}]}]}])";

constexpr const char* kStopped = "it was stopped here";

// Where each never-returning script sits: `loop` is the body armed at the 30th step, after
// a save; the start blob's Deactivated saves again. The line marked "-- here" is where the
// script stands when it is stopped; `function` how the line names its function ("" for
// the function defined on the line marked "-- defined").
struct Hang {
  const char* name;
  const char* loop;
  const char* deactivated;  // the Deactivated's own Lua after its save
  const char* function;
};

std::string hangScript(const Hang& hang) {
  return std::string("local row = '") + hang.name + R"('
setInputPorts({"confirm"}, {})
n = 0
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption("Hang: " .. row) end
  if self.steps == 30 then
    startDataSave('before', 'save', {best = 1})
    print("looping")
)" + hang.loop + R"(
  end
end
function Self:Deactivated()
  startDataSave('quit', 'save', {best = 2})
  print("deactivated")
)" + hang.deactivated + R"(
end
)";
}

TEST(ScriptStopRun, OneStopOrOneWindowCloseEndsAScriptThatNeverReturns) {
  const Hang hangs[] = {
      {"Update", "    while true do n = n + 1 end -- here\n", "", "'Update'"},
      {"scene call", "    addSceneCall(function() -- defined\n      while true do n = n + 1 end -- here\n    end)\n", "",
       ""},
      {"coroutine",
       "    self.co = coroutine.create(function() -- defined\n      while true do n = n + 1 end -- here\n    end)\n"
       "    print(coroutine.resume(self.co))\n",
       "", ""},
      {"finaliser",
       "    setmetatable({}, {__gc = function() -- defined\n      while true do n = n + 1 end -- here\n    end})\n"
       "    collectgarbage()\n",
       "", ""},
      // "Press Return to continue" as a busy wait: input is applied once a step, so the
      // key never shows inside one.
      {"key wait", "    while not isHeld('confirm') do end -- here\n", "", "'Update'"},
      {"Deactivated at the shutdown", "", "  while true do n = n + 1 end -- here\n", "'Deactivated'"},
  };
  for (const Hang& hang : hangs) {
    for (const qvtest::StopRequest request : qvtest::kStopRequests) {
      const std::string what = std::string(hang.name) + ", ended by " + qvtest::stopRequestName(request);
      SCOPED_TRACE(what);
      qvtest::TempFolder folder;
      qvtest::PackedGame game;
      game.codename = "Hang";
      game.schemas = kSaveSchema;
      const std::string script = hangScript(hang);
      game.scripts = {{"main", script}};
      qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
      const qvtest::StopOnceSeen stop(run, request, "looping\n", std::string("Hang: ") + hang.name);
      const qvtest::EngineResult result = qvtest::runEngine(run);
      ASSERT_FALSE(result.timedOut) << result.output;
      stop.expectSent(result);
      qvtest::expectEndedAsUsual(result);
      EXPECT_TRUE(result.hasLine("deactivated")) << result.output;
      const std::string place = "WARNING: [main]:" + std::to_string(qvtest::lineOf(script, "-- here")) + ": ";
      const std::string function = *hang.function
                                       ? std::string(hang.function)
                                       : "the function defined at [main]:" + std::to_string(qvtest::lineOf(script, "-- defined"));
      EXPECT_EQ(qvtest::linesWith(result, kStopped), 1) << result.output;
      EXPECT_TRUE(result.contains(place)) << place << "\n" << result.output;
      EXPECT_TRUE(result.contains(std::string(kStopped) + ", in " + function + ", and the game ends as usual"))
          << function << "\n" << result.output;
      qvtest::expectSavesWritten(result, "Hang", {"before", "quit"});
    }
  }
}

// A script that catches the interruption and loops on: a second stop signal still ends the
// process at once (status 1), and after a window close, with no second signal to send, the
// process ends by itself soon after.
TEST(ScriptStopRun, AScriptThatCatchesItsInterruptionForEverStillEnds) {
  for (const char* end : {"second SIGINT", "window close"}) {
    SCOPED_TRACE(end);
    qvtest::TempFolder folder;
    qvtest::PackedGame game;
    game.codename = "Caught";
    game.scripts = {{"main", R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption("Caught") end
  if self.steps == 30 then
    print("looping")
    while true do
      local ok, why = pcall(function() while true do end end)
      if not self.said then self.said = true print("caught: " .. why) end
    end
  end
end
)"}};
    qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
    int sent = 0;
    Clock::time_point first{};
    run.alongside = [&](const std::string& output, int pid) {
      if (sent == 0 && output.find("looping\n") != std::string::npos) {
        if (std::string(end) == "window close")
          sent = qvtest::closeWindowTitled(qvtest::sharedDisplay(), "Caught") ? 1 : 0;
        else if (kill(pid, SIGINT) == 0)
          sent = 1;
        first = Clock::now();
      } else if (sent == 1 && std::string(end) != "window close" &&
                 output.find("caught: the game is ending") != std::string::npos &&
                 Clock::now() - first > qv::kSecondStopSignalDelay + 1s) {
        // Long enough after the first that it is not taken for the same request.
        kill(pid, SIGINT);
        sent = 2;
      }
    };
    const qvtest::EngineResult result = qvtest::runEngine(run);
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_GE(sent, 1) << result.output;
    EXPECT_EQ(result.signal, 0) << result.output;
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(result.contains("caught: the game is ending: this script was interrupted")) << result.output;
    EXPECT_EQ(qvtest::linesWith(result, kStopped), 1) << result.output;
    EXPECT_TRUE(result.hasLine("ERROR: The game did not stop when asked to; Quorvantis ends at once.")) << result.output;
  }
}

// A finaliser put in place after setmetatable runs as Lua's own, where no hook reaches:
// one that never returns as Lua closes, after a window close, still ends the process once
// the shutdown's budget is spent (status 1), and the saves queued before it are written.
TEST(ScriptStopRun, AFinaliserNoHookReachesEndsOnceTheShutdownsBudgetIsSpent) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Raw";
  game.schemas = kSaveSchema;
  game.scripts = {{"main", R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption("Raw finaliser") end
  if self.steps == 30 then
    local mt = {__gc = true}
    kept = setmetatable({}, mt)
    mt.__gc = function() print("finalising") while true do end end
    startDataSave('before', 'save', {best = 1})
    print("looping")
  end
end
function Self:Deactivated()
  startDataSave('quit', 'save', {best = 2})
  print("deactivated")
end
)"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.timeoutSeconds = std::min(run.timeoutSeconds, 90.0);
  const qvtest::StopOnceSeen stop(run, qvtest::StopRequest::kWindowClose, "looping\n", "Raw finaliser");
  const Clock::time_point began = Clock::now();
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  stop.expectSent(result);
  EXPECT_TRUE(result.hasLine("finalising")) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.hasLine("ERROR: The game did not stop when asked to; Quorvantis ends at once.")) << result.output;
  // Not before the budget is spent: the game's own end had it all.
  EXPECT_GE(Clock::now() - began, qv::kShutdownScriptBudget) << result.output;
  qvtest::expectSavesWritten(result, "Raw", {"before", "quit"});
}

}  // namespace
