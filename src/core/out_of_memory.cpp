#include "core/out_of_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// The lines of this spell that the fixed buffer did not write, and when it last wrote one
// (0: not since memory was last back).
std::atomic<uint64_t> linesUnsaid{0};
std::atomic<int64_t> lastFallbackLine{0};

int64_t ticksOf(Clock::time_point when) {
  // Never 0, which stands for no line.
  return std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count(), 1);
}

// Appends the name on one line: a canonical name's settings are JSON written over several
// lines with indents (map{"chunk" : "3"} as four), which would make one error look like
// several lines of the log. A line break and the indent after it become one space.
template <typename Put>
void putOnOneLine(std::string_view name, Put put) {
  size_t start = 0;
  while (start < name.size()) {
    const size_t brk = name.find_first_of("\r\n", start);
    put(name.substr(start, brk == std::string_view::npos ? std::string_view::npos : brk - start));
    if (brk == std::string_view::npos) return;
    start = name.find_first_not_of("\r\n\t ", brk);
    if (start == std::string_view::npos) return;
    put(" ");
  }
}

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
    putOnOneLine(name, put);
    put("'");
  }
  return length;
}

}  // namespace

void logOutOfMemoryWithoutMemory(std::string_view doing, std::string_view name, Clock::time_point now) noexcept {
  // One line for a spell, or a quiet while, and the others counted: a job retried in a loop
  // wrote 4,098 lines in 5 s. The while ends a spell that nothing logged the end of: memory
  // may come back with no line of its own to say so, and the next spell has its say.
  const int64_t ticks = ticksOf(now);
  int64_t last = lastFallbackLine.load();
  const int64_t quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(kOutOfMemoryQuiet).count();
  if ((last != 0 && ticks - last < quiet) || !lastFallbackLine.compare_exchange_strong(last, ticks)) {
    linesUnsaid.fetch_add(1);
    return;
  }
  char line[256];
  const size_t length = fixedLine(line, doing, name);
  try {
    printLine(std::string_view(line, length));
  } catch (...) {
    // The mutex could not be taken: nothing is left to say it with.
  }
}

void logOutOfMemoryWithoutMemory(std::string_view doing, std::string_view name) noexcept {
  logOutOfMemoryWithoutMemory(doing, name, Clock::now());
}

void logOutOfMemory(std::string_view doing, std::string_view name) noexcept {
  try {
    std::string text = "ERROR: OOM while ";
    text += doing;
    if (!name.empty()) {
      text += " '";
      putOnOneLine(name, [&](std::string_view part) { text += part; });
      text += '\'';
    }
    // Memory is back: the lines that could not be written are counted first, and the next
    // spell's first line is written again.
    lastFallbackLine.store(0);
    const uint64_t unsaid = linesUnsaid.exchange(0);
    if (unsaid > 0)
      logMessage("ERROR",
                 "ERROR: OOM: " + std::to_string(unsaid) + (unsaid == 1 ? " more line" : " more lines") +
                     " while memory was short",
                 LogLevel::Error);
    logMessage("ERROR", text, LogLevel::Error);
  } catch (...) {
    logOutOfMemoryWithoutMemory(doing, name);
  }
}

}  // namespace qv
