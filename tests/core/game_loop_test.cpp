#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/frame_hooks.h"
#include "core/game_loop.h"
#include "core/input_plug.h"
#include "core/log.h"
#include "core/quit_request.h"
#include "core/script_stop_watch.h"
#include "core/user_events.h"
#include "core/window.h"
#include "support/engine_run.h"
#include "support/sdl_display.h"
#include "support/x11_client.h"

namespace {

// What the game thread saw; read by the test after the game thread has been joined.
struct Observed {
  std::vector<std::vector<int>> updateOrders;  // per step
  std::vector<int> drawOrders;                 // all rendered steps in a row
  std::vector<uint32_t> stepTimes;
  std::vector<int32_t> inputFrames;
  uint64_t firstFrame = 99;
  bool closeRequested = false;
};
Observed seen;
std::atomic<int> quitEventsTranslated{0};

void updateAt(int order) {
  if (order == -1000) seen.updateOrders.emplace_back();
  seen.updateOrders.back().push_back(order);
}

// The game: a second's steps at the default rate, half a second's at 240, then it closes
// its window the way a player would. Counted in steps, not in time: the rate is read from
// the steps' times, which a loaded machine delays but does not change.
constexpr size_t kStepsAt60 = 60;
constexpr size_t kStepsAt240 = 120;

void gameStep() {
  updateAt(0);
  const size_t step = seen.updateOrders.size() - 1;
  if (step == 0) {
    seen.firstFrame = qv::currentFrame();
    qv::postWindowTitle("Game loop under test");
  }
  if (step + 1 == kStepsAt60) qv::setFramerate(240);
  // Again at each later step until the window is found under its new title.
  if (step + 1 >= kStepsAt60 + kStepsAt240 && !seen.closeRequested)
    seen.closeRequested = qvtest::closeWindowTitled(qvtest::sharedDisplay(), "Game loop under test");
}

// The middle one of the differences between the step times of [first, last): the rate's
// frame time whenever at least half of the steps kept the schedule. A late step puts the
// schedule back on real time, which moves the next step's time by any amount (though
// never backwards), so no single difference says the rate.
int32_t middleStepDelta(const std::vector<uint32_t>& times, size_t first, size_t last) {
  std::vector<int32_t> deltas;
  for (size_t i = first + 1; i < last; ++i) deltas.push_back(static_cast<int32_t>(times[i] - times[i - 1]));
  std::sort(deltas.begin(), deltas.end());
  return deltas[deltas.size() / 2];
}

TEST(GameLoopThreaded, StepsInHookOrderAtItsRateUntilTheWindowCloses) {
  qvtest::useSharedDisplay();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  if (qv::userEventType() == 0) {
    ASSERT_TRUE(qv::registerUserEventType());
  }
  SDL_SetEventFilter(qv::watchWindowSize, nullptr);
  qv::DisplaySettings settings;
  settings.title = "Before the game";
  std::unique_ptr<qv::WindowRecord> record(qv::createWindow(settings));
  ASSERT_NE(record, nullptr);
  qv::windowRecord.store(record.get());

  // Added out of order, as the two start-up threads do.
  qv::clearFrameHooks();
  qv::addUpdateHook({[] { updateAt(-1); }, -1});
  qv::addUpdateHook({gameStep, 0});
  qv::addUpdateHook({[] { updateAt(-1000); }, -1000});
  qv::addUpdateHook({[] { updateAt(0); }, 0});
  qv::addUpdateHook({[] { updateAt(-10); }, -10});
  qv::addDrawHook({[] { seen.drawOrders.push_back(10); }, 10});
  qv::addDrawHook({[] { seen.drawOrders.push_back(0); }, 0});

  qv::InputPlug plug;
  plug.applyStepInput = [](uint32_t stepTime, int32_t frame) {
    seen.stepTimes.push_back(stepTime);
    seen.inputFrames.push_back(frame);
  };
  plug.translateEvent = [](const SDL_Event& event, std::vector<qv::InputChange>&) {
    if (event.type == SDL_QUIT) ++quitEventsTranslated;
  };
  qv::plugInput(plug);

  std::FILE* logFile = std::tmpfile();
  qv::setLogStream(logFile);
  qv::runMainThread();  // returns once the game thread has been joined
  qv::endScriptStopWatch();  // as the engine's shutdown ends it
  qv::setLogStream(nullptr);
  qv::plugInput({});
  qv::clearFrameHooks();

  EXPECT_TRUE(seen.closeRequested);
  EXPECT_EQ(quitEventsTranslated.load(), 1);
  EXPECT_EQ(qv::gameRunning.load(), 0);
  EXPECT_FALSE(qv::eventLoopRunning());
  // The end hid the window; the title command of the game had been carried out.
  EXPECT_TRUE(SDL_GetWindowFlags(record->window) & SDL_WINDOW_HIDDEN);
  EXPECT_STREQ(SDL_GetWindowTitle(record->window), "Game loop under test");

  EXPECT_EQ(seen.firstFrame, 0u);

  ASSERT_FALSE(seen.updateOrders.empty());
  for (const auto& orders : seen.updateOrders) ASSERT_EQ(orders, (std::vector<int>{-1000, -10, -1, 0, 0}));
  ASSERT_GE(seen.drawOrders.size(), 2u);
  for (size_t i = 0; i + 1 < seen.drawOrders.size(); i += 2) {
    EXPECT_EQ(seen.drawOrders[i], 0);
    EXPECT_EQ(seen.drawOrders[i + 1], 10);
  }

  ASSERT_EQ(seen.stepTimes.size(), seen.updateOrders.size());
  for (size_t i = 0; i < seen.inputFrames.size(); ++i) EXPECT_EQ(seen.inputFrames[i], static_cast<int32_t>(i));
  for (size_t i = 1; i < seen.stepTimes.size(); ++i)
    EXPECT_GE(static_cast<int32_t>(seen.stepTimes[i] - seen.stepTimes[i - 1]), 0) << "step " << i;
  // The schedule's step times: 16 or 17 ms apart at 60 steps a second, 4 or 5 at 240 (a
  // wrong rate, 30 or 120, is 33 or 8). The rate changes within the last step at 60; the
  // step after it is due at once, on the new schedule's start.
  const size_t endAt240 = kStepsAt60 + kStepsAt240;
  ASSERT_GE(seen.stepTimes.size(), endAt240);
  const int32_t at60 = middleStepDelta(seen.stepTimes, 0, kStepsAt60);
  EXPECT_TRUE(at60 == 16 || at60 == 17) << at60 << " ms between steps at 60 per second";
  const int32_t at240 = middleStepDelta(seen.stepTimes, kStepsAt60, endAt240);
  EXPECT_TRUE(at240 == 4 || at240 == 5) << at240 << " ms between steps at 240 per second";

  std::fflush(logFile);
  std::rewind(logFile);
  char first[64] = {};
  ASSERT_NE(std::fgets(first, sizeof first, logFile), nullptr);
  EXPECT_STREQ(first, "Quorvantis has begun.\n");
  std::fclose(logFile);

  qv::windowRecord.store(nullptr);
  SDL_DestroyWindow(record->window);
  SDL_SetEventFilter(nullptr, nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Steps that run out of memory, made by the test: its update hook throws std::bad_alloc,
// as an engine part does when an allocation fails, on the steps a case names. The game
// loop's rule: a step short of memory is forgiven once the next step is good, so a game
// that runs out, lets its hoard go and plays on survives the next spike however long
// after; two short steps in a row end it as a stop request does. Each run steps at 1000
// per second until its last step, where the test ends it.
struct MemoryRun {
  std::vector<uint64_t> shortSteps;
  uint64_t lastStep = 0;
  uint64_t stepsRun = 0;
  std::string log;
};
MemoryRun* memoryRun = nullptr;

void runGameLoopShortOfMemory(MemoryRun& run) {
  memoryRun = &run;
  qv::clearFrameHooks();
  qv::addUpdateHook({[] {
                       MemoryRun& r = *memoryRun;
                       const uint64_t step = r.stepsRun++;
                       if (step == 0) qv::setFramerate(1000);
                       if (step == r.lastStep) qv::gameRunning.store(0);
                       for (uint64_t at : r.shortSteps)
                         if (at == step) throw std::bad_alloc();
                     },
                     0});
  std::FILE* logFile = std::tmpfile();
  qv::setLogStream(logFile);
  qv::resetLogRepeats();  // the spike's line is not one an earlier run has said
  qv::gameRunning.store(1);
  qv::gameThreadMain();  // on this thread: no renderer, so a rendered step runs the draw hooks only
  qv::setLogStream(nullptr);
  qv::clearFrameHooks();
  std::fflush(logFile);
  std::rewind(logFile);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, logFile)) > 0;) run.log.append(buffer, got);
  std::fclose(logFile);
  memoryRun = nullptr;
}

TEST(GameLoop, AStepShortOfMemoryIsForgivenAtTheNextGoodStepAndOnlyTwoInARowEndTheGame) {
  struct Case {
    const char* what;
    std::vector<uint64_t> shortSteps;
    uint64_t endsAfter;  // the number of steps run
    bool endedForMemory;
  };
  const std::vector<Case> cases = {
      {"a spike, 300 good steps, a second spike", {5, 306}, 400, false},
      {"spikes 1 good step apart", {5, 7, 9, 11}, 400, false},
      {"two short steps in a row", {5, 306, 307}, 308, true},
  };
  const std::string endLine =
      "ERROR: Memory ran out again: the game ends as a stop request ends it, and its saves are written";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRun run;
    run.shortSteps = c.shortSteps;
    run.lastStep = 399;
    runGameLoopShortOfMemory(run);
    EXPECT_EQ(run.stepsRun, c.endsAfter) << run.log;
    EXPECT_EQ(run.log.find(endLine) != std::string::npos, c.endedForMemory) << run.log;
    EXPECT_NE(run.log.find("ERROR: OOM while updating the game"), std::string::npos) << run.log;
    EXPECT_EQ(qv::gameRunning.load(), 0);
  }
  qv::gameRunning.store(1);
}

}  // namespace
