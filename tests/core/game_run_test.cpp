// Whole games run under Xvfb: the event loop on the main thread, the game loop on the
// game thread, and the window commands that scripts post. Each game is packed by qvpack
// from a start script written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/audio_world.h"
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

// A run whose start script plays a looping tone from its first step and prints, in every
// step, "step", getFrame(), the tone's offset and the last step in which the physics
// asked a ball resting on a floor about its contact; and "draw" and getFrame() in every
// rendered step. With the loopback output the engine mixes each step's frame time of
// sound in the audio hook of the step after it, so the offset a step reads is the game
// clock's time of that step since the play began: the loop's rate as the game lives it,
// the same on a busy machine as on a quiet one. The wall clock can only say that the
// steps took no less than their time: a busy machine makes them later, never sooner.
constexpr double kToneSeconds = 1.0;

struct ClockedStep {
  long frame;
  double offset;     // seconds of the tone heard before this step's scripts
  long contactFrame;  // the step of the ball's last PreSolve before this step's scripts
};

struct ClockedRun {
  qvtest::EngineResult result;
  std::vector<ClockedStep> steps;
  double wallSeconds = 0;  // from the start of the engine to the last step's line
};

ClockedRun runClockedSteps(const std::string& setUp, int steps) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "LoopGame";
  game.scriptFolder = "scripts";
  game.scripts = {{"main", "--uses Audio tone\n" + setUp + R"(
local contactFrame = -1
function Self:Update()
  if not self.tone then
    self.tone = playAudio(_GETRHCD("Audio", "tone"), {loop = LOOP_ALL, volume = 0.1})
    local floor = makeBody({type = BODY_STATIC})
    addShapes(floor, {SHAPE_BOX, -50, -10, 50, 0})
    attach(self, floor)
    local ball = makeBody({x = 0, y = 3.5, PreSolve = function() contactFrame = getFrame() end})
    addShapes(ball, {SHAPE_CIRCLE, 4})
    attach(self, ball)
    self.first = getFrame()
  end
  print(string.format("step %d %.6f %d", getFrame(), self.tone.offset, contactFrame))
  if getFrame() - self.first + 1 == )" + std::to_string(steps) + R"( then print("last step") endGame() end
end
function Self:Draw() print("draw " .. getFrame()) end
)"}};
  game.otherKinds = R"("Audio": {"folder": "sounds", "resources": [{"name": "tone", "source": "tone.opus"}]})";
  game.sources = {{"tone.opus", qvtest::encodeOpus(qvtest::tonePcm(kToneSeconds, 1), 1)}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.env = {{"QV_AUDIO_LOOPBACK", (folder.path() / "heard.f32").string()}};
  const Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> lastStep;
  run.whileRunning = [&](const std::string& output) {
    if (!lastStep && output.find("last step\n") != std::string::npos) lastStep = Clock::now();
    return false;
  };
  ClockedRun clocked;
  clocked.result = qvtest::runEngine(run);
  if (lastStep) clocked.wallSeconds = std::chrono::duration<double>(*lastStep - started).count();
  for (const std::string& line : clocked.result.lines) {
    ClockedStep step{};
    if (std::sscanf(line.c_str(), "step %ld %lf %ld", &step.frame, &step.offset, &step.contactFrame) == 3)
      clocked.steps.push_back(step);
  }
  return clocked;
}

// Every step is one frame time of the game clock after the one before (the tone loops,
// so its offset is read round its length) and its frame number the next. The physics
// runs before the scripts of its step (the ball's contact was seen in this very step),
// and a rendered step's Draw comes after its Update, once. `steps` steps at `rate` take
// no less than their time on the wall clock (the clock may restart at the first of them,
// when the rate is set).
void expectStepsAtRate(const ClockedRun& run, double rate, int steps) {
  expectCleanEnd(run.result);
  ASSERT_EQ(run.steps.size(), size_t(steps)) << run.result.output;
  const double frameTime = 1.0 / rate;
  EXPECT_EQ(run.steps[0].offset, 0.0) << run.result.output;
  int wrong = 0, physicsLate = 0;
  for (size_t i = 1; i < run.steps.size(); ++i) {
    const ClockedStep& before = run.steps[i - 1];
    const ClockedStep& step = run.steps[i];
    EXPECT_EQ(step.frame, before.frame + 1) << "step " << i;
    const double passed = std::fmod(step.offset - before.offset + kToneSeconds, kToneSeconds);
    if (std::abs(passed - frameTime) > 1e-4 && ++wrong <= 5) {
      ADD_FAILURE() << "step " << i << " came " << passed << " s of game time after the one before, not " << frameTime;
    }
    // The ball lands in its first step; from the next on it rests.
    if (i >= 2 && step.contactFrame != step.frame && ++physicsLate <= 5) {
      ADD_FAILURE() << "step " << i << " (frame " << step.frame << ") saw the contact of frame " << step.contactFrame
                    << ": its physics ran after its scripts";
    }
  }
  EXPECT_EQ(wrong, 0) << "steps at the wrong time\n" << run.result.output;
  EXPECT_EQ(physicsLate, 0) << "steps whose physics ran after their scripts\n" << run.result.output;

  long updated = -1, drawn = -1;
  int draws = 0;
  for (const std::string& line : run.result.lines) {
    long frame = 0;
    if (std::sscanf(line.c_str(), "step %ld", &frame) == 1) {
      updated = frame;
      continue;
    }
    // The blob is activated in a flush after the Update walk: it may draw in that step
    // before it has ever updated.
    if (updated >= 0 && std::sscanf(line.c_str(), "draw %ld", &frame) == 1) {
      EXPECT_EQ(frame, updated) << "a Draw not after its step's Update";
      EXPECT_NE(frame, drawn) << "two Draws in step " << frame;
      drawn = frame;
      ++draws;
    }
  }
  EXPECT_GT(draws, 0) << run.result.output;
  EXPECT_GE(run.wallSeconds, (steps - 2) * frameTime) << "the steps ran ahead of the wall clock";
}

TEST(GameRun, StepsSixtyTimesASecondAndCountsItsFrames) {
  expectStepsAtRate(runClockedSteps("", 180), 60, 180);
}

TEST(GameRun, AHigherFramerateStepsMoreOften) {
  expectStepsAtRate(runClockedSteps("setFramerate(240)", 480), 240, 480);
}

// A rate out of range and a value that is not a number keep the rate set before.
TEST(GameRun, AFramerateOutOfRangeOrNotANumberKeepsTheRate) {
  expectStepsAtRate(runClockedSteps("setFramerate(10) setFramerate('x') setFramerate(2000) setFramerate(0.1)", 50), 10,
                    50);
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
