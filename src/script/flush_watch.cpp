/*
 * Resets the flush bookkeeping at both ends of an outermost flush. Each reset assigns a fresh
 * FlushWatch but carries over the two fields about running requests, since those describe requests
 * that may outlast the flush.
 */
#include "script/flush_watch.h"

#include <string>

#include "core/log.h"
#include "core/quit_request.h"

namespace qv {

FlushWatch flushWatch;

bool gameAskedToEnd() { return gameRunning.load() == 0; }

// The counts start afresh; the requests running keep their count and generation.
void openFlushWatch() {
  const int running = flushWatch.runningAfterStop;
  const int64_t generation = flushWatch.runningGeneration;
  flushWatch = FlushWatch{};
  flushWatch.open = true;
  flushWatch.runningAfterStop = running;
  flushWatch.runningGeneration = generation;
}

void closeFlushWatch() {
  // Must come before the reset, which zeroes the count reported here.
  if (flushWatch.requestsDropped > 0)
    logWarning("the game was asked to end while one flush of queued calls kept making blob requests; so that the "
               "game could end, the flush dropped " +
               std::to_string(flushWatch.requestsDropped) + " of them, made past " + std::to_string(kRunawayBound) +
               " after the stop");
  const int running = flushWatch.runningAfterStop;
  const int64_t generation = flushWatch.runningGeneration;
  // Also clears `open` and `warned`, so a later flush can warn again.
  flushWatch = FlushWatch{};
  flushWatch.runningAfterStop = running;
  flushWatch.runningGeneration = generation;
}

}  // namespace qv
