#pragma once
// A flush that never ends. What a flush's own calls queue for a phase it has not passed yet,
// and the blob requests they make, run in that same flush: a scene call that queues itself
// again, or two blob methods that ask for each other (an Activated that deactivates its blob
// and a Deactivated that activates it), keep the flush, and so the step, going for ever, and
// a stop signal or the window's close would end the game only after that step. The watch is
// the bookkeeping of the outermost flush (and of the shutdown's deactivation of every blob):
// the call queue's walk and the blob requests warn once when they pass the bound, and once
// the game has been asked to end they cut the runaway short, so that one stop always ends
// the game, the shutdown's flush included; what was dropped is logged.
//
// Game thread only (and the shutdown path once the game thread has ended).

#include <cstdint>

namespace qv {

// An unreasonable number of calls queued from inside one pass of a phase, and of blob
// requests made by the calls of one flush.
constexpr uint64_t kRunawayBound = 10000;

struct FlushWatch {
  bool open = false;
  // Blob requests made once the game had been asked to end while the watch is open (by
  // the flush's own calls and the blob methods they run), and those dropped.
  uint64_t requestsAfterStop = 0;
  uint64_t requestsDropped = 0;
  // Requests running that were made after the stop: only what those make in turn counts
  // against the bound. A game that ends by itself makes its last requests once, from the
  // shutdown's Deactivated (one a blob, however many blobs), and loses none; a runaway's
  // requests are made by requests made after the stop, for ever.
  int runningAfterStop = 0;
  // The generation of the request running now (0: none, or one the engine made itself),
  // and whether the flush has warned of a chain that passed the bound.
  int64_t runningGeneration = 0;
  bool warned = false;
};

extern FlushWatch flushWatch;

// Whether the game has been asked to end (a stop signal, the window's close, endGame). It
// stays so through the shutdown.
bool gameAskedToEnd();

// Opens the watch of an outermost flush with fresh counts; closing it logs the requests
// it dropped.
void openFlushWatch();
void closeFlushWatch();

}  // namespace qv
