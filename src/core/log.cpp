#include "core/log.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "text/text_utf8.h"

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

// The tag is left out only for a text that begins with one already (a caller that words
// its own "WARNING: ..."). A colon elsewhere says nothing: a place ("[main]:12: ..."), a
// path, a display name or a reason after a colon would otherwise hide the severity from
// anyone searching the log for ERROR or WARNING.
bool carriesOwnTag(std::string_view text) {
  for (std::string_view tag : {"NOTE:", "WARNING:", "ERROR:"})
    if (text.starts_with(tag)) return true;
  return false;
}

// A message past this many bytes keeps its start and a note of how much was cut: one
// error can carry a hundred kilobytes (a deep chain of coroutines), and a line like that
// buries the log and costs every later repeat check its length.
constexpr size_t longestMessage = 4096;

// The line break a message ends with, which the log writes in any case: it ends the
// line and is no part of the text that the limit measures (a print of exactly 4096 bytes
// carries the break the engine adds itself).
size_t lineBreakLength(std::string_view text) {
  if (text.ends_with("\r\n")) return 2;
  return endsWithLineBreak(text) ? 1 : 0;
}

// The message as the log keeps it: whole, or cut at a character's start and followed by
// the note of how many bytes of the text were left out.
std::string_view keptMessage(std::string_view message, std::string& cut) {
  const std::string_view text = message.substr(0, message.size() - lineBreakLength(message));
  if (text.size() <= longestMessage) return message;
  const size_t keep = utf8CutPoint(text, longestMessage);
  cut.assign(text.substr(0, keep));
  cut += " [... ";
  cut += std::to_string(text.size() - keep);
  cut += text.size() - keep == 1 ? " more byte cut]" : " more bytes cut]";
  return cut;
}

// What the repeat memory keeps of a message: the text itself, or for a cut one its kept
// text with a hash of the whole behind a NUL, so that two long messages that differ only
// past the cut count as two. A message short enough to be kept whole can never equal it
// (the kept text and its note are already longer).
std::string_view repeatKey(std::string_view fullMessage, std::string_view kept, std::string& key) {
  if (kept.size() == fullMessage.size()) return kept;
  const uint64_t hash = std::hash<std::string_view>{}(fullMessage);
  key.assign(kept);
  key += '\0';
  for (int shift = 0; shift < 64; shift += 8) key += char(uint8_t(hash >> shift));
  return key;
}

}  // namespace

void logMessage(const char* tag, std::string_view fullMessage, LogLevel level) {
  std::string cut, keyText;
  const std::string_view message = keptMessage(fullMessage, cut);
  const std::string_view key = repeatKey(fullMessage, message, keyText);
  LogState& state = logState();
  std::lock_guard lock(state.mutex);

  int64_t previous = 0;
  auto current = state.repeatsThisFrame.find(key);
  if (current != state.repeatsThisFrame.end()) {
    previous = current->second;
    current->second = previous + 1;
  } else {
    auto last = state.repeatsLastFrame.find(key);
    if (last != state.repeatsLastFrame.end()) previous = last->second;
    state.repeatsThisFrame.emplace(std::string(key), previous + 1);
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

void printLine(std::string_view fullMessage) {
  std::string cut;
  const std::string_view message = keptMessage(fullMessage, cut);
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
