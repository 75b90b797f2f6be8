#include "core/log.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace qv {
namespace {

struct LogState {
  // Guards the output stream and both repeat maps. No other lock is taken under it.
  std::mutex mutex;
  std::map<std::string, int64_t, std::less<>> repeatsThisFrame;
  std::map<std::string, int64_t, std::less<>> repeatsLastFrame;
  std::FILE* stream = nullptr;  // null means standard output
};

LogState& logState() {
  static LogState state;
  return state;
}

std::FILE* outputOf(const LogState& state) { return state.stream ? state.stream : stdout; }

bool endsWithLineBreak(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// The tag is left out when a colon comes before the first line feed.
bool carriesOwnTag(std::string_view text) {
  for (char c : text) {
    if (c == ':') return true;
    if (c == '\n') return false;
  }
  return false;
}

// A message past this many bytes keeps its start and a note of how much was cut: one
// error can carry a hundred kilobytes (a deep chain of coroutines), and a line like that
// buries the log and costs every later repeat check its length.
constexpr size_t longestMessage = 4096;

// The message as the log keeps it: whole, or cut at a character's start (a UTF-8
// continuation byte is never the first one dropped) and followed by the note.
std::string_view keptMessage(std::string_view message, std::string& cut) {
  if (message.size() <= longestMessage) return message;
  size_t keep = longestMessage;
  while (keep > 0 && (uint8_t(message[keep]) & 0xC0) == 0x80) --keep;
  cut.assign(message.substr(0, keep));
  cut += " [... ";
  cut += std::to_string(message.size() - keep);
  cut += message.size() - keep == 1 ? " more byte cut]" : " more bytes cut]";
  return cut;
}

}  // namespace

void logMessage(const char* tag, std::string_view fullMessage, LogLevel level) {
  std::string cut;
  const std::string_view message = keptMessage(fullMessage, cut);
  LogState& state = logState();
  std::lock_guard lock(state.mutex);

  int64_t previous = 0;
  auto current = state.repeatsThisFrame.find(message);
  if (current != state.repeatsThisFrame.end()) {
    previous = current->second;
    current->second = previous + 1;
  } else {
    auto last = state.repeatsLastFrame.find(message);
    if (last != state.repeatsLastFrame.end()) previous = last->second;
    state.repeatsThisFrame.emplace(std::string(message), previous + 1);
  }

  std::FILE* out = outputOf(state);
  const bool coloured = state.stream == nullptr && consoleSupportsColour();
  if (coloured) setConsoleColour(out, static_cast<int>(level));

  if (previous == 0) {
    if (!carriesOwnTag(message)) {
      std::fputs(tag, out);
      std::fputs(": ", out);
    }
    // An empty view may carry a null pointer, which fwrite must not be given.
    if (!message.empty()) std::fwrite(message.data(), 1, message.size(), out);
    if (!endsWithLineBreak(message)) std::fputc('\n', out);
  } else if (previous == 1) {
    std::fputs("(Suppressed a repeated message)\n", out);
  }

  if (coloured) resetConsoleColour(out);
  std::fflush(out);
}

void logNote(std::string_view message) { logMessage("NOTE", message, LogLevel::Note); }
void logWarning(std::string_view message) { logMessage("WARNING", message, LogLevel::Warning); }
void logError(std::string_view message) { logMessage("ERROR", message, LogLevel::Error); }

void printLine(std::string_view message) {
  LogState& state = logState();
  std::lock_guard lock(state.mutex);
  std::FILE* out = outputOf(state);
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), out);
  if (!endsWithLineBreak(message)) std::fputc('\n', out);
  std::fflush(out);
}

void rotateLogRepeats() {
  LogState& state = logState();
  std::lock_guard lock(state.mutex);
  state.repeatsLastFrame.swap(state.repeatsThisFrame);
  state.repeatsThisFrame.clear();
}

void setLogStream(std::FILE* stream) {
  LogState& state = logState();
  std::lock_guard lock(state.mutex);
  state.stream = stream;
}

void resetLogRepeats() {
  LogState& state = logState();
  std::lock_guard lock(state.mutex);
  state.repeatsThisFrame.clear();
  state.repeatsLastFrame.clear();
}

}  // namespace qv
