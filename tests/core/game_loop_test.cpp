#include <gtest/gtest.h>

#include <SDL.h>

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
  uint64_t phaseStart = 0;
  int stepsAt60 = 0, stepsAt240 = 0;
  int phase = 0;
  bool closeRequested = false;
};
Observed seen;
std::atomic<int> quitEventsTranslated{0};

void updateAt(int order) {
  if (order == -1000) seen.updateOrders.emplace_back();
  seen.updateOrders.back().push_back(order);
}

// The game: counts steps for a second at the default rate and a second at 240, then
// closes its window the way a player would.
void gameStep() {
  updateAt(0);
  if (seen.updateOrders.size() == 1) {
    seen.firstFrame = qv::currentFrame();
    seen.phaseStart = SDL_GetTicks64();
    qv::postWindowTitle("Game loop under test");
  }
  uint64_t now = SDL_GetTicks64();
  if (seen.phase == 0) {
    ++seen.stepsAt60;
    if (now - seen.phaseStart >= 1000) {
      seen.phase = 1;
      seen.phaseStart = now;
      qv::setFramerate(240);
    }
  } else if (seen.phase == 1) {
    ++seen.stepsAt240;
    if (now - seen.phaseStart >= 1000) {
      seen.phase = 2;
      seen.closeRequested = qvtest::closeWindowTitled(qvtest::sharedDisplay(), "Game loop under test");
    }
  }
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
  // One second at 60 steps per second; the machine may be loaded.
  EXPECT_GE(seen.stepsAt60, 36);  // a loaded machine loses steps; a wrong rate (30, 120) is still seen
  EXPECT_LE(seen.stepsAt60, 63);
  EXPECT_GT(seen.stepsAt240, 2 * seen.stepsAt60);

  ASSERT_FALSE(seen.updateOrders.empty());
  for (const auto& orders : seen.updateOrders) ASSERT_EQ(orders, (std::vector<int>{-1000, -10, -1, 0, 0}));
  ASSERT_GE(seen.drawOrders.size(), 2u);
  for (size_t i = 0; i + 1 < seen.drawOrders.size(); i += 2) {
    EXPECT_EQ(seen.drawOrders[i], 0);
    EXPECT_EQ(seen.drawOrders[i + 1], 10);
  }

  ASSERT_EQ(seen.stepTimes.size(), seen.updateOrders.size());
  for (size_t i = 0; i < seen.inputFrames.size(); ++i) EXPECT_EQ(seen.inputFrames[i], static_cast<int32_t>(i));
  // At 60 steps per second the step times are the schedule's, 16 or 17 ms apart. A step
  // that ran late (a loaded machine) pins the schedule to real time, which moves the next
  // step's time by any amount but never backwards; most steps keep the schedule.
  ASSERT_GE(seen.stepTimes.size(), 41u);
  int onSchedule = 0;
  for (size_t i = 1; i <= 40; ++i) {
    int32_t delta = static_cast<int32_t>(seen.stepTimes[i] - seen.stepTimes[i - 1]);
    EXPECT_GE(delta, 0) << "step " << i;
    if (delta == 16 || delta == 17) ++onSchedule;
  }
  EXPECT_GE(onSchedule, 30) << "of 40 steps";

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
