// A stop signal that comes once the run is over, while the process exits (the second of a
// pair sent a moment apart, or one sent just as the game ended by itself): nothing is left
// to stop, so it is not answered, and the run keeps the status it ended with.
#include "core/stop_signal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {
using namespace std::chrono_literals;

// Run in a child of its own: the answer guarded against ends the process.
int aLateSignalAfterTheEnd() {
  qv::answerStopSignal();  // the request that ended the game
  // Long past the first request's window, so the next one would count as a second request.
  std::this_thread::sleep_for(qv::kSecondStopSignalDelay + 200ms);
  qv::endStopSignalAnswers();
  qv::answerStopSignal();  // comes while the process exits
  return 7;
}

TEST(StopSignalAnswers, ASignalAfterTheRunIsOverLeavesTheRunItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Before, it logged "The game did not stop when asked to" and ended the process with 1.
  EXPECT_EXIT(_exit(aLateSignalAfterTheEnd()), ::testing::ExitedWithCode(7), "");
}

}  // namespace
