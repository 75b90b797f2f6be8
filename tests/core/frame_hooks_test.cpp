/*
 * Checks that update and draw hooks, added to shared lists from two threads and then sorted, run
 * from the lowest order to the highest, by having each hook append its name to a vector.
 */
#include "core/frame_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class FrameHooks : public ::testing::Test {
 protected:
  void SetUp() override { qv::clearFrameHooks(); }
  void TearDown() override { qv::clearFrameHooks(); }
  std::function<void()> record(std::string name) {
    // The name is copied because the hook outlives this call; it also holds the fixture, so
    // TearDown clears the hooks before the fixture goes.
    return [this, name] { ran.push_back(name); };
  }
  std::vector<std::string> ran;
};

TEST_F(FrameHooks, RunByOrderAndInAddingOrderWithinOneOrder) {
  // The start-up worker and graphics set-up add at the same time, in either interleaving.
  std::thread worker([&] {
    qv::addDrawHook({record("rotateLogRepeats"), 10});
    qv::addUpdateHook({record("physics"), -1});
    qv::addUpdateHook({record("script"), 0});
    qv::addDrawHook({record("scriptDraw"), 0});
    qv::addUpdateHook({record("audio"), -10});
    // Ties with "script" at 0; one thread adds both, so their adding order is fixed.
    qv::addUpdateHook({record("finishLoaded"), 0});
  });
  qv::addUpdateHook({record("displaySize"), -1000});
  worker.join();

  qv::sortFrameHooks();
  qv::runUpdateHooks();
  EXPECT_EQ(ran, (std::vector<std::string>{"displaySize", "audio", "physics", "script", "finishLoaded"}));
  ran.clear();
  qv::runDrawHooks();
  EXPECT_EQ(ran, (std::vector<std::string>{"scriptDraw", "rotateLogRepeats"}));
}

TEST_F(FrameHooks, EmptyListsRunNothing) {
  qv::sortFrameHooks();
  qv::runUpdateHooks();
  qv::runDrawHooks();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(qv::compareHookOrder({nullptr, -5}, {nullptr, 3}));
  // Equal orders compare false, as a strict ordering must.
  EXPECT_FALSE(qv::compareHookOrder({nullptr, 3}, {nullptr, 3}));
}

}  // namespace
