#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <thread>

namespace qv {
namespace {

sigset_t stopSignals;

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Runs in a forked child before it goes on (async-signal-safe calls only). A message box
// process that kept the stop signals blocked could only be ended by SIGKILL, and one left
// behind by an engine that ended at once would stay on the screen. SIGPIPE goes back to
// its default: the ignored disposition would pass through exec to a program that relies
// on it to end when its reader goes.
void childAfterFork() {
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  setDisposition(SIGPIPE, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool ignoredAtStart(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void watchStopSignals(void (*onStopSignal)()) {
  // An output pipe whose reader has gone (`| tee` in a closed terminal, `| head`, a
  // launcher that quit first) would end the process at the next line it logs, before the
  // game's end and its saves. The log already goes on past a failed write.
  setDisposition(SIGPIPE, SIG_IGN);
  sigemptyset(&stopSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    if (!ignoredAtStart(signal)) sigaddset(&stopSignals, signal);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  pthread_atfork(nullptr, nullptr, childAfterFork);
  if (sigisemptyset(&stopSignals)) return;
  // Detached: it waits until the process ends, and a joinable thread left at exit would
  // end the process in std::terminate.
  std::thread([onStopSignal] {
    for (;;) {
      int signal = 0;
      if (sigwait(&stopSignals, &signal) != 0) continue;
      onStopSignal();
    }
  }).detach();
}

void endProcessNow(int code) { _exit(code); }

}  // namespace qv
