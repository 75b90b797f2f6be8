#include "findings.h"

#include <string_view>

namespace qvfuzz {
namespace {

// The first line holding `needle`, or empty.
std::string lineWith(const qvtest::EngineResult& result, std::string_view needle) {
  for (const std::string& line : result.lines)
    if (line.find(needle) != std::string::npos) return line;
  return {};
}

// "ERROR: AddressSanitizer: heap-buffer-overflow on address ..." -> "AddressSanitizer:
// heap-buffer-overflow": the tool and the kind of fault, without addresses.
std::string sanitizerKind(const std::string& line, std::string_view tool) {
  const size_t start = line.find(tool);
  size_t end = line.find(' ', start + tool.size() + 2);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The report's first stack frame in the project's own sources ("#0 ... in getVolume
// ../../src/audio/lua_audio_filter.cpp:85"), which says more than the report's first line.
std::string firstEngineFrame(const qvtest::EngineResult& result, const std::string& reportLine) {
  bool inReport = false;
  for (const std::string& line : result.lines) {
    if (line == reportLine) inReport = true;
    const bool ownSource = line.find("/src/") != std::string::npos || line.find("/tests/") != std::string::npos;
    if (inReport && line.find(" #") != std::string::npos && ownSource && line.find("libsanitizer") == std::string::npos) {
      const size_t start = line.find('#');
      return line.substr(start);
    }
  }
  return reportLine;
}

// The last call the run printed, as its helper call, or empty.
std::string lastCallPrinted(const qvtest::EngineResult& result) {
  for (auto line = result.lines.rbegin(); line != result.lines.rend(); ++line)
    if (line->starts_with("QVF>  ")) return line->substr(6);
  return {};
}

}  // namespace

std::optional<Finding> findingOf(const qvtest::EngineResult& result, bool stoppedByDriver,
                                 std::string_view lastStepLine) {
  for (std::string_view tool : {"AddressSanitizer", "LeakSanitizer"}) {
    const std::string line = lineWith(result, "ERROR: " + std::string(tool));
    if (!line.empty()) return Finding{sanitizerKind(line, tool), firstEngineFrame(result, line)};
  }
  if (std::string line = lineWith(result, "runtime error:"); !line.empty())
    return Finding{"UndefinedBehaviorSanitizer", line};
  for (std::string_view mark : {"Validation Error", "VUID-"})
    if (std::string line = lineWith(result, mark); !line.empty()) return Finding{"validation layer", line};
  if (std::string line = lineWith(result, "QVF: fuzzer error"); !line.empty()) return Finding{"fuzzer error", line};
  // The engine's warning of a script it interrupted once asked to end: the Lua of a step
  // that did not return (a loop in the game's or the engine's chunks, a native that calls
  // back into Lua for ever, a coroutine resumed for ever), at the line the warning names.
  if (std::string line = lineWith(result, "a loop that never ends"); !line.empty()) return Finding{"hang", line};
  if (result.timedOut) return Finding{"hang", "no step ended within the bound"};
  if (stoppedByDriver && !lastStepLine.empty() && !result.hasLine(std::string(lastStepLine))) {
    const std::string call = lastCallPrinted(result);
    return Finding{"hang", "the steps stalled and the driver ended the run before its last step (no \"" +
                               std::string(lastStepLine) + "\"); the last call printed: " +
                               (call.empty() ? "none" : call)};
  }
  if (result.signal != 0) return Finding{"signal " + std::to_string(result.signal), "the process was killed"};
  if (result.exitCode != 0) return Finding{"exit status " + std::to_string(result.exitCode), "the process ended badly"};
  if (!result.hasLine("Quorvantis has completed."))
    return Finding{"no closing line", "the process ended without its closing line"};
  return std::nullopt;
}

}  // namespace qvfuzz
