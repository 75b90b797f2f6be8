// Whole games run under Xvfb: the event loop on the main thread, the game loop on the
// game thread, and the window commands that scripts post. Each game is packed by qvpack
// from a start script written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run of a game whose start script is `script`.
struct GameRun {
  qvtest::TempFolder folder;
  qvtest::EngineRun run;

  explicit GameRun(const std::string& script, const std::string& sizes = R"("gameSize": [320, 180],
      "windowSize": [-1, -1], "minSize": [0, 0], "maxSize": [-1, -1])") {
    qvtest::PackedGame game;
    game.codename = "LoopGame";
    game.title = "Loop Game";
    game.sizes = sizes;
    game.scriptFolder = "scripts";
    game.scripts = {{"main", script}};
    run = qvtest::packedGameRun(folder, game);
  }
};

size_t countLines(const qvtest::EngineResult& result, const std::string& prefix) {
  return size_t(std::count_if(result.lines.begin(), result.lines.end(),
                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

void expectCleanEnd(const qvtest::EngineResult& result) {
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_GT(result.lineIndex("Quorvantis has completed."), result.lineIndex("Quorvantis has begun.")) << result.output;
}

// A run that prints "step " and getFrame() in every step, stopped once the test has seen
// `seconds` of steps, and the step rate it showed.
struct StepRun {
  qvtest::EngineResult result;
  double rate = 0;  // steps per second between the first and the last step line seen
};

// The rate is measured from the engine's own frame numbers and the times their lines
// reached the test, so neither the lines read in one burst nor a late look at the
// output (a busy machine schedules the test process late too) changes the count. The
// first second of lines is left out: a run's first steps reach the test in a burst after
// its start-up.
StepRun runSteps(const std::string& setUp, double seconds) {
  GameRun game(setUp + "\nfunction Self:Update() print('step ' .. getFrame()) end\n");
  struct Seen {
    long frame;
    Clock::time_point at;
  };
  std::optional<Seen> firstLine, first, last;
  size_t scanned = 0;
  game.run.whileRunning = [&](const std::string& output) {
    const Clock::time_point now = Clock::now();
    for (size_t end = output.find('\n', scanned); end != std::string::npos; end = output.find('\n', scanned)) {
      const std::string line = output.substr(scanned, end - scanned);
      scanned = end + 1;
      if (line.rfind("step ", 0) != 0) continue;
      const Seen seen{std::stol(line.substr(5)), now};
      if (!firstLine) firstLine = seen;
      if (!first && now - firstLine->at >= std::chrono::seconds(1)) first = seen;
      last = seen;
    }
    return first && now - first->at >= std::chrono::duration<double>(seconds);
  };
  StepRun run{qvtest::runEngine(game.run)};
  if (first && last && last->at > first->at)
    run.rate = double(last->frame - first->frame) / std::chrono::duration<double>(last->at - first->at).count();
  return run;
}

// getFrame counts the steps, one by one; the start script's blob does not see the first
// steps (the boot blob waits for the script to load), so it counts from later.
void expectConsecutiveFrames(const qvtest::EngineResult& result) {
  int first = -1;
  for (const std::string& line : result.lines) {
    if (line.rfind("step ", 0) != 0) continue;
    const int frame = std::stoi(line.substr(5));
    if (first >= 0) {
      EXPECT_EQ(frame, first + 1) << line;
    }
    first = frame;
  }
}

// The loop never steps ahead of its schedule, and while it is behind, steps that do not
// render catch up with it; but a step the machine interrupts looks costly to the pacing,
// which then gives up the time lost instead of making it up. So the rate can only fall
// short on a busy machine (at 240 steps a second, 144 were measured with eight tests on
// two cores): the bounds above are tight, the ones below leave room for that and still
// tell 60 steps a second from 30.
TEST(GameRun, StepsSixtyTimesASecondAndCountsItsFrames) {
  const StepRun run = runSteps("", 3.0);
  expectCleanEnd(run.result);
  EXPECT_GE(run.rate, 40.0) << "steps per second: " << run.rate << "\n" << run.result.output;
  EXPECT_LE(run.rate, 66.0) << "steps per second: " << run.rate << "\n" << run.result.output;
  expectConsecutiveFrames(run.result);
}

// At 60 steps a second the loop never shows more than 66 here: 100 shows the higher rate
// took hold.
TEST(GameRun, AHigherFramerateStepsMoreOften) {
  const StepRun run = runSteps("setFramerate(240)", 3.0);
  expectCleanEnd(run.result);
  EXPECT_GE(run.rate, 100.0) << "steps per second: " << run.rate << "\n" << run.result.output;
  EXPECT_LE(run.rate, 264.0) << "steps per second: " << run.rate << "\n" << run.result.output;
  expectConsecutiveFrames(run.result);
}

// A rate out of range and a value that is not a number keep the rate set before: at 10
// steps a second the loop never shows more than 11 here, and 60 would show well above it.
TEST(GameRun, AFramerateOutOfRangeOrNotANumberKeepsTheRate) {
  const StepRun run = runSteps("setFramerate(10) setFramerate('x') setFramerate(2000) setFramerate(0.1)", 3.0);
  expectCleanEnd(run.result);
  EXPECT_GE(run.rate, 6.0) << "steps per second: " << run.rate << "\n" << run.result.output;
  EXPECT_LE(run.rate, 11.0) << "steps per second: " << run.rate << "\n" << run.result.output;
  expectConsecutiveFrames(run.result);
}

TEST(GameRun, EndGameStopsAfterTheCurrentStep) {
  GameRun game(R"(
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      print("update " .. self.steps)
      if self.steps == 30 then endGame() print("ended in step " .. self.steps) end
    end
  )");
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  expectCleanEnd(result);
  EXPECT_TRUE(result.hasLine("ended in step 30")) << result.output;
  EXPECT_EQ(countLines(result, "update "), 30u) << result.output;
}

TEST(GameRun, TheCaptionReachesTheWindowOnTheServer) {
  GameRun game(R"(
    function Self:Update()
      if not self.done then setCaption("Caption from the game") print("caption set") self.done = true end
    end
  )");
  bool seen = false;
  game.run.whileRunning = [&](const std::string& output) {
    if (output.find("caption set") == std::string::npos) return false;
    auto titles = qvtest::windowTitles(qvtest::sharedDisplay());
    seen = std::find(titles.begin(), titles.end(), "Caption from the game") != titles.end();
    return seen;
  };
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  EXPECT_TRUE(seen) << result.output;
  expectCleanEnd(result);
}

TEST(GameRun, ClosingTheWindowEndsTheGame) {
  GameRun game(R"(
    function Self:Update()
      if not self.done then setCaption("Close me") print("captioned") self.done = true end
    end
  )");
  bool closed = false;
  game.run.whileRunning = [&](const std::string& output) {
    if (!closed && output.find("captioned") != std::string::npos)
      closed = qvtest::closeWindowTitled(qvtest::sharedDisplay(), "Close me");
    return false;
  };
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  EXPECT_TRUE(closed) << result.output;
  expectCleanEnd(result);
}

// Full screen from the machine configuration, then the script's own requests: each one
// travels to the main thread as a command and comes back as isFullScreen's answer.
TEST(GameRun, FullScreenRequestsRoundTripThroughTheMainThread) {
  GameRun game(R"(
    local wanted = { false, true }
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 1 then print("starts full screen: " .. tostring(isFullScreen())) toggleFullScreen() end
      if #wanted > 0 and isFullScreen() == wanted[1] then
        print("now full screen: " .. tostring(isFullScreen()))
        table.remove(wanted, 1)
        if #wanted > 0 then setFullScreen(true) else endGame() end
      end
      if self.steps == 600 then print("gave up") endGame() end
    end
  )");
  game.run.files["Quorvantis.ini"] = "[project]\ncodename = LoopGame\n[display]\nstartFullscreen = true\n";
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  expectCleanEnd(result);
  EXPECT_TRUE(result.hasLine("starts full screen: true")) << result.output;
  EXPECT_TRUE(result.hasLine("now full screen: false")) << result.output;
  EXPECT_TRUE(result.hasLine("now full screen: true")) << result.output;
  EXPECT_FALSE(result.hasLine("gave up")) << result.output;
}

// A million window requests in one step (each switch of full screen costs the main thread
// a tenth of a second) wait merged to the last of each kind: the last state is the one
// the window takes, and the game still ends within seconds of asking to.
TEST(GameRun, AFloodOfWindowRequestsEndsWithinSecondsOfEndGame) {
  GameRun game(R"(
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 1 then
        for i = 1, 333333 do
          setFullScreen(i % 2 == 1)
          setCaption("flood " .. i)
          grabMouse(i % 2 == 0)
        end
        print("flooded")
      elseif isFullScreen() then
        print("full screen after the flood")
        endGame()
        print("asked to end")
      elseif self.steps == 600 then
        print("gave up")
        endGame()
      end
    end
  )");
  game.run.timeoutSeconds = 150;
  std::optional<Clock::time_point> askedToEnd;
  bool titled = false;
  game.run.whileRunning = [&](const std::string& output) {
    if (!titled && output.find("flooded\n") != std::string::npos) {
      auto titles = qvtest::windowTitles(qvtest::sharedDisplay());
      titled = std::find(titles.begin(), titles.end(), "flood 333333") != titles.end();
    }
    if (!askedToEnd && output.find("asked to end\n") != std::string::npos) askedToEnd = Clock::now();
    return false;
  };
  const qvtest::EngineResult result = qvtest::runEngine(game.run);
  expectCleanEnd(result);
  EXPECT_TRUE(result.hasLine("full screen after the flood")) << result.output;
  ASSERT_TRUE(askedToEnd) << result.output;
  // The exit includes the sanitizers' leak check, which takes seconds on a busy machine.
  EXPECT_LT(Clock::now() - *askedToEnd, std::chrono::seconds(60)) << result.output;
  EXPECT_TRUE(titled) << "the last caption did not reach the window\n" << result.output;
}

// The setup's sizes reach the window clamped: a 3 x 2 game without limits or a window
// size gets the smallest window there is.
TEST(GameRun, TheWindowTakesTheSetupsSizesClamped) {
  GameRun game(R"(
    function Self:Update()
      if not self.done then setCaption("Tiny game") print("captioned") self.done = true end
    end
  )", R"("gameSize": [3, 2], "windowSize": [-1, -1], "minSize": [-1, -1], "maxSize": [-1, -1])");
  std::pair<int, int> size;
  game.run.whileRunning = [&](const std::string& output) {
    if (output.find("captioned") == std::string::npos) return false;
    size = qvtest::windowSize(qvtest::sharedDisplay(), "Tiny game");
    return size.first != 0;
  };
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  expectCleanEnd(result);
  EXPECT_EQ(size, std::make_pair(192, 48)) << result.output;
}

}  // namespace
