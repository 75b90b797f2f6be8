// Every test begins with the game running. A test that ends the game (a window closed, a
// quit requested) leaves the stop in force for the rest of the process, and a test after it
// that makes many blob requests in one flush then has those past the runaway bound dropped,
// as at a shutdown: run alone (as ctest runs each test) it passes, after that one it failed.
// The listener puts the stop back before each test, whatever ran before it in the process.
#include <gtest/gtest.h>

#include "core/quit_request.h"

namespace {

class GameRunningAtEachStart : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { qv::gameRunning.store(1); }
};

const bool listening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new GameRunningAtEachStart);
  return true;
}();

// The two run in this order in one process: the first leaves the stop in force.
TEST(StopBetweenTests, AGameEndedByOneTest) {
  ASSERT_TRUE(listening);
  // As requestQuit leaves it, without the window commands it posts, which a later test's
  // event loop would take.
  qv::gameRunning.store(0);
}

TEST(StopBetweenTests, IsRunningAgainInTheNext) { EXPECT_EQ(qv::gameRunning.load(), 1); }

}  // namespace
