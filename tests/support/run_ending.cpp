/*
 * Hooks a stop request into a run before it starts, then judges from the result's output, exit
 * status and saved files how the run ended. The harness sends the SIGINT; a window close is tried
 * from the run's `alongside` callback, which shares a flag with the StopOnceSeen object so that
 * expectSent can tell whether it went out.
 */
#include "support/run_ending.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/x11_client.h"

namespace qvtest {

const char* stopRequestName(StopRequest request) {
  return request == StopRequest::kSigint ? "SIGINT" : "window close";
}

StopOnceSeen::StopOnceSeen(EngineRun& run, StopRequest request, const std::string& text, const std::string& windowTitle)
    : request_(request) {
  if (request == StopRequest::kSigint) {
    run.whileRunning = interruptOnceSeen(text);
    return;
  }
  // The callback holds its own shared_ptr to the flag, so it stays valid even if this object is
  // destroyed first.
  run.alongside = [closed = windowClosed_, text, windowTitle](const std::string& output, int) {
    if (!*closed && output.find(text) != std::string::npos)
      *closed = closeWindowTitled(sharedDisplay(), windowTitle);
  };
}

void StopOnceSeen::expectSent(const EngineResult& result) const {
  if (request_ == StopRequest::kWindowClose) {
    EXPECT_TRUE(*windowClosed_) << result.output;
  }
}

void expectEndedAsUsual(const EngineResult& result) {
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("did not stop when asked to")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

int lineOf(const std::string& script, const std::string& marker) {
  const size_t at = script.find(marker);
  if (at == std::string::npos) return -1;
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += script[i] == '\n';
  return line;
}

int linesWith(const EngineResult& result, const std::string& text) {
  int count = 0;
  // A line counts once, however often it holds the text.
  for (const std::string& line : result.lines) count += line.find(text) != std::string::npos;
  return count;
}

void expectSavesWritten(const EngineResult& result, const std::string& codename, const std::vector<std::string>& names) {
  const std::filesystem::path saves = result.dataHome / "Quorvantis" / codename;
  for (const std::string& name : names)
    EXPECT_TRUE(std::filesystem::is_regular_file(saves / (name + ".qvs"))) << name << "\n" << result.output;
}

}  // namespace qvtest
