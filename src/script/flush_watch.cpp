#include "script/flush_watch.h"

#include <string>

#include "core/log.h"
#include "core/quit_request.h"

namespace qv {

FlushWatch flushWatch;

bool gameAskedToEnd() { return gameRunning.load() == 0; }

void openFlushWatch() {
  flushWatch = FlushWatch{};
  flushWatch.open = true;
}

void closeFlushWatch() {
  if (flushWatch.requestsDropped > 0)
    logWarning("the game was asked to end while one flush of queued calls kept making blob requests; so that the "
               "game could end, the flush dropped " +
               std::to_string(flushWatch.requestsDropped) + " of them, made past " + std::to_string(kRunawayBound) +
               " after the stop");
  flushWatch = FlushWatch{};
}

}  // namespace qv
