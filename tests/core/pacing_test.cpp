#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/pacing.h"

namespace {

using qv::FrameClock;

// Runs steps of the game loop against simulated time: each step's updates take the
// given cost, sleeps advance time exactly.
struct SimulatedLoop {
  FrameClock clock;
  uint64_t now = 0;
  std::vector<bool> rendered;   // per step
  std::vector<int64_t> sleeps;  // per step, -1 for none
  std::vector<uint32_t> stepTimes;

  explicit SimulatedLoop(uint64_t start = 1000) : now(start) { qv::restartFrameClock(clock, now); }

  void step(uint64_t cost) {
    stepTimes.push_back(qv::beginClockStep(clock, now));
    now += cost;
    rendered.push_back(clock.renderNext);
    qv::finishStepUpdates(clock, now);
    int64_t wait = qv::paceClockStep(clock, now);
    sleeps.push_back(wait);
    if (wait > 0) now += static_cast<uint64_t>(wait);
    ++clock.frameCounter;
  }
  void steps(int count, uint64_t cost) {
    for (int i = 0; i < count; ++i) step(cost);
  }
};

TEST(Pacing, CheapStepsKeepSixtyPerSecondAndAllRender) {
  SimulatedLoop loop;
  const uint64_t start = loop.now;
  loop.steps(120, 1);
  // 120 steps of 16.67 ms: two seconds, give or take the truncation of one sleep.
  EXPECT_NEAR(static_cast<double>(loop.now - start), 2000, 2);
  for (size_t i = 0; i < loop.rendered.size(); ++i) EXPECT_TRUE(loop.rendered[i]) << "step " << i;
  EXPECT_EQ(loop.stepTimes[0], 1000u);  // the first step is due at once
  // Sixty frame times later, truncated to whole milliseconds.
  EXPECT_NEAR(loop.stepTimes[60], 2000u, 1);
}

TEST(Pacing, OnTimeDecisions) {
  struct Case {
    double offset, frameTime;
    uint64_t elapsed;
    int64_t sleep;
  };
  const Case cases[] = {
      {16.67, 1000.0 / 60, 10, 6},    // ahead: sleep the truncated difference
      {16.67, 1000.0 / 60, 16, 0},    // less than a millisecond ahead: a zero sleep still yields
      {16.0, 1000.0 / 60, 16, 0},     // exactly on time
      {40.0, 20.0, 0, 40},            // two frame times ahead is still slept
      {40.5, 20.0, 0, 40},            // the wait is truncated before it is compared
      {41.0, 20.0, 0, -1},            // more than two frame times is never slept
  };
  for (const Case& c : cases) {
    FrameClock clock;
    clock.baseTick = 5000;
    clock.offset = c.offset;
    clock.frameTime = c.frameTime;
    clock.behind = true;
    clock.renderNext = false;
    EXPECT_EQ(qv::paceClockStep(clock, 5000 + c.elapsed), c.sleep) << c.offset << " " << c.elapsed;
    EXPECT_TRUE(clock.renderNext);
    EXPECT_FALSE(clock.behind);
  }
}

TEST(Pacing, CostlyUpdatesRenderEveryFifthStepAt40Milliseconds) {
  SimulatedLoop loop;
  loop.steps(1, 40);  // the first step renders, then falls behind
  EXPECT_TRUE(loop.rendered[0]);
  EXPECT_TRUE(loop.clock.behind);
  EXPECT_DOUBLE_EQ(loop.clock.catchUp, 0.2);

  // Decisions two to five (catchUp 0.4 .. 1.0) do not render; the sixth (1.2) does.
  loop.steps(5, 40);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(loop.rendered[i]) << "step " << i;
  EXPECT_NEAR(loop.clock.catchUp, 0.2, 1e-9);
  EXPECT_TRUE(loop.clock.renderNext);
  // The last render was long ago, so the clock restarted at the decision.
  EXPECT_EQ(loop.clock.baseTick, loop.now);
  EXPECT_EQ(loop.clock.offset, 0);

  loop.steps(20, 40);
  std::vector<int> renderedSteps;
  for (size_t i = 0; i < loop.rendered.size(); ++i)
    if (loop.rendered[i]) renderedSteps.push_back(static_cast<int>(i));
  EXPECT_EQ(renderedSteps, (std::vector<int>{0, 6, 11, 16, 21}));
  for (int64_t sleep : loop.sleeps) EXPECT_EQ(sleep, -1);

  // Behind, the schedule is pinned to real time: a step's time is when the step before it
  // began, so step times advance the real 40 ms, not a frame time, and input stamped at a
  // time is matched to the step that ran then. The restart puts the sixth on its own start.
  const std::vector<uint32_t> firstSteps(loop.stepTimes.begin(), loop.stepTimes.begin() + 8);
  EXPECT_EQ(firstSteps, (std::vector<uint32_t>{1000, 1016, 1040, 1080, 1120, 1160, 1240, 1240}));
  for (size_t i = 0; i < loop.stepTimes.size(); ++i) {
    const uint32_t began = static_cast<uint32_t>(1000 + 40 * i);  // no step sleeps
    EXPECT_LE(loop.stepTimes[i], began) << "step " << i;
    EXPECT_GE(loop.stepTimes[i] + 40, began) << "step " << i;
  }
}

// The cost of a step is taken after its update hooks whether or not it renders. When a
// step that renders is cheap and the following ones are costly, a cost kept from the
// rendered step would make the loop think it is only late, not overloaded, and it would
// draw nothing for two seconds.
TEST(Pacing, StepCostIsTakenOnStepsThatDoNotRender) {
  SimulatedLoop loop;
  loop.steps(1, 1);
  loop.now += 100;     // the thread was held up between two steps: now the loop is late
  loop.steps(1, 1);    // a cheap rendered step; being late, the next one does not render
  loop.steps(40, 40);  // then costly updates on steps that mostly do not render
  EXPECT_EQ(loop.clock.stepCost, 40);
  EXPECT_TRUE(loop.clock.behind);
  int renders = 0;
  for (size_t i = 2; i < loop.rendered.size(); ++i) renders += loop.rendered[i];
  EXPECT_GE(renders, 6);
}

TEST(Pacing, LateButCheapSkipsRenderingAndRestartsAfterTwoSeconds) {
  FrameClock clock;
  clock.baseTick = 0;
  clock.offset = 10;
  clock.stepCost = 5;
  clock.lastRenderedFrame = 0;
  clock.frameCounter = 120;  // exactly two seconds' worth of steps without a render
  clock.renderNext = true;
  clock.behind = true;
  EXPECT_EQ(qv::paceClockStep(clock, 50), -1);
  EXPECT_FALSE(clock.renderNext);
  EXPECT_FALSE(clock.behind);
  EXPECT_EQ(clock.baseTick, 0u);  // not yet more than two seconds
  EXPECT_EQ(clock.offset, 10);

  clock.frameCounter = 121;
  EXPECT_EQ(qv::paceClockStep(clock, 50), -1);
  EXPECT_FALSE(clock.renderNext);
  EXPECT_EQ(clock.baseTick, 50u);
  EXPECT_EQ(clock.offset, 0);
}

TEST(Pacing, OffsetFoldsIntoTheBaseWithoutMovingTheStepTime) {
  FrameClock clock;
  clock.baseTick = 7000;
  clock.offset = 995;
  clock.frameTime = 10;
  EXPECT_EQ(qv::beginClockStep(clock, 7990), 7995u);
  EXPECT_EQ(clock.baseTick, 8000u);
  EXPECT_DOUBLE_EQ(clock.offset, 5);
  EXPECT_EQ(qv::beginClockStep(clock, 8000), 8005u);
}

// Ticks are 64-bit: when SDL's 32-bit millisecond count wraps (after 49.7 days) the
// schedule goes on as before, and only the time stamps handed to input wrap, as SDL's
// event time stamps do.
TEST(Pacing, KeepsItsRateAcrossThe32BitTickWrap) {
  const uint64_t start = 0xFFFFFFFFull - 500;
  SimulatedLoop loop(start);
  loop.steps(120, 2);
  EXPECT_NEAR(static_cast<double>(loop.now - start), 2000, 2);
  for (size_t i = 0; i < loop.rendered.size(); ++i) EXPECT_TRUE(loop.rendered[i]) << "step " << i;
  for (size_t i = 1; i < loop.sleeps.size(); ++i) EXPECT_GE(loop.sleeps[i], 13) << "step " << i;
  EXPECT_EQ(loop.stepTimes[0], static_cast<uint32_t>(start));
  EXPECT_NEAR(loop.stepTimes[60], static_cast<uint32_t>(start + 1000), 1);  // past the wrap: small again
  EXPECT_LT(loop.stepTimes[60], 1000u);
}

TEST(Pacing, FrameRateLimitsAndRestart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fps;
    double rate;  // the rate afterwards, from 60
  };
  const Case cases[] = {{30, 30},   {0.25, 0.25}, {1000, 1000}, {240, 240}, {0.1, 60}, {0.2499, 60},
                        {2000, 60}, {1000.5, 60}, {-5, 60},     {nan, 60},  {inf, 60}};
  for (const Case& c : cases) {
    FrameClock clock;
    clock.baseTick = 10;
    clock.offset = 123;
    clock.renderNext = false;
    clock.behind = true;
    clock.catchUp = 0.6;
    qv::setFrameClockRate(clock, c.fps, 9000);
    EXPECT_EQ(clock.frameRate, c.rate) << c.fps;
    EXPECT_DOUBLE_EQ(clock.frameTime, 1000.0 / c.rate) << c.fps;
    // The clock restarts whatever the value; behind and catchUp stay.
    EXPECT_EQ(clock.baseTick, 9000u);
    EXPECT_EQ(clock.stepStartTick, 9000u);
    EXPECT_EQ(clock.offset, 0);
    EXPECT_TRUE(clock.renderNext);
    EXPECT_TRUE(clock.behind);
    EXPECT_DOUBLE_EQ(clock.catchUp, 0.6);
  }
  FrameClock clock;
  qv::setFrameClockRate(clock, 30, 0);
  EXPECT_DOUBLE_EQ(clock.frameTime, 33.333333333333336);
}

}  // namespace
