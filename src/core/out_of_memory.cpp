#include "core/out_of_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace qv {
namespace {

// Lines written from the fixed buffer since memory was last back, the first included.
std::atomic<uint64_t> linesWithoutMemory{0};

// Writes "ERROR: OOM while <doing> '<name>'" into `line` (cut at its end); its length.
size_t fixedLine(char (&line)[256], std::string_view doing, std::string_view name) {
  size_t length = 0;
  auto put = [&](std::string_view part) {
    const size_t room = std::min(part.size(), sizeof line - length);
    std::memcpy(line + length, part.data(), room);
    length += room;
  };
  put("ERROR: OOM while ");
  put(doing);
  if (!name.empty()) {
    put(" '");
    put(name);
    put("'");
  }
  return length;
}

}  // namespace

void logOutOfMemoryWithoutMemory(std::string_view doing, std::string_view name) noexcept {
  // Only the first while memory is short: a job retried in a loop wrote 4,098 lines in 5 s.
  if (linesWithoutMemory.fetch_add(1) > 0) return;
  char line[256];
  const size_t length = fixedLine(line, doing, name);
  try {
    printLine(std::string_view(line, length));
  } catch (...) {
    // The mutex could not be taken: nothing is left to say it with.
  }
}

void logOutOfMemory(std::string_view doing, std::string_view name) noexcept {
  try {
    std::string text = "ERROR: OOM while ";
    text += doing;
    if (!name.empty()) {
      text += " '";
      text += name;
      text += '\'';
    }
    // Memory is back: the lines that could not be written are counted first.
    const uint64_t unsaid = linesWithoutMemory.exchange(0);
    if (unsaid > 1)
      logMessage("ERROR", "ERROR: OOM: " + std::to_string(unsaid - 1) + " more lines while memory was short",
                 LogLevel::Error);
    logMessage("ERROR", text, LogLevel::Error);
  } catch (...) {
    logOutOfMemoryWithoutMemory(doing, name);
  }
}

}  // namespace qv
