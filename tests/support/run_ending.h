#pragma once
// Ending a running game from outside as a player does, with one stop signal (SIGINT, as
// from Ctrl+C) or one close of its window as a window manager sends it, and the checks
// that a run ended as a game always ends.

#include <memory>
#include <string>
#include <vector>

#include "support/engine_run.h"

namespace qvtest {

enum class StopRequest { kSigint, kWindowClose };
// Both, in the order the tests take them.
inline constexpr StopRequest kStopRequests[] = {StopRequest::kSigint, StopRequest::kWindowClose};
// "SIGINT" or "window close".
const char* stopRequestName(StopRequest request);

// Makes `request` to the engine of `run` once its output holds `text`: a SIGINT sent once
// by the harness, or WM_DELETE_WINDOW sent once to the window titled `windowTitle` on the
// shared display (tried again while the window is not found). Sets the run's
// `whileRunning` or its `alongside`.
class StopOnceSeen {
 public:
  StopOnceSeen(EngineRun& run, StopRequest request, const std::string& text, const std::string& windowTitle);
  // Once the run is over: a window close that was never sent is a failure.
  void expectSent(const EngineResult& result) const;

 private:
  StopRequest request_;
  std::shared_ptr<bool> windowClosed_ = std::make_shared<bool>(false);
};

// A run that ended as a game always ends: status 0 (no signal ended the process), its
// closing line, and no word of a game that did not stop.
void expectEndedAsUsual(const EngineResult& result);

// The line of `script` that holds `marker`, counted from 1; -1 when none does.
int lineOf(const std::string& script, const std::string& marker);

// How many lines of the run's output hold `text`.
int linesWith(const EngineResult& result, const std::string& text);

// Each of `names` saved by the game `codename` in the run's data folder.
void expectSavesWritten(const EngineResult& result, const std::string& codename, const std::vector<std::string>& names);

}  // namespace qvtest
