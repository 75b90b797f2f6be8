/*
 * Turns the ini text into one process-wide map of strings and answers lookups from it.
 * readConfigFile loads the whole file and passes the bytes that arrived to parseConfig, which
 * notes a byte-order mark and has parseConfigText split the text into lines. parseLine handles one
 * line at a time, and the current section is carried between calls in a string the caller owns.
 * Until the file has been read, lookups give empty text and both flags are false.
 */
#include "core/config.h"

#include <cstdint>
#include <memory>
#include <new>

#include "core/log.h"
#include "io/stream.h"
#include "resources/game_sources.h"

namespace qv {
namespace {

// Filled once during start-up on the main thread and only read afterwards: no lock.
ConfigMap& configMap() {
  static ConfigMap map;
  return map;
}

bool& configFileSeen() {
  static bool seen = false;
  return seen;
}

bool& configByteOrderMark() {
  static bool mark = false;
  return mark;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Every key the engine reads.
constexpr std::string_view knownConfigKeys[] = {"project:codename", "display:startFullscreen", "display:device"};

// Line feed ends lines; these five bytes are the whitespace of the file.
bool isBlank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The comment cut comes first and ignores quotes: `device = "A#1"` becomes `device = "A` and
// stores A.
void parseLine(std::string_view line, std::string& section, ConfigMap& map) {
  size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  line = trimmed(line);
  if (line.empty()) return;
  // Three characters at least, so `[]` is no section line; it falls through and is stored as a
  // key.
  if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
    section = std::string(line.substr(1, line.size() - 2));
    return;
  }
  // A line without an equals sign is still stored, as a key with an empty value.
  std::string_view key = line, value;
  // Only the first equals sign splits, so a value may contain more of them.
  size_t equals = line.find('=');
  if (equals == 0) return;
  if (equals != std::string_view::npos) {
    key = line.substr(0, equals);
    while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
    size_t start = equals + 1;
    while (start < line.size() && (isBlank(line[start]) || line[start] == '"')) ++start;
    if (start < line.size()) {
      size_t end = line.size();
      // Closing quotes go only when a quote stands right before the value: `"My Game"` gives My
      // Game, while `a"` keeps its quote.
      if (line[start - 1] == '"')
        while (end > start && line[end - 1] == '"') --end;
      value = line.substr(start, end - start);
    }
  }
  std::string stored = section + ":" + std::string(key);
  if (map.count(stored)) {
    logMessage("WARNING", "'" + std::string(key) + "' defined more than once in '" + section + "'",
               LogLevel::Warning);
    return;
  }
  map.emplace(std::move(stored), std::string(value));
}

}  // namespace

void parseConfigText(std::string_view content, ConfigMap& map) {
  std::string section;
  while (!content.empty()) {
    size_t feed = content.find('\n');
    std::string_view line = content.substr(0, feed);
    if (!line.empty()) parseLine(line, section, map);
    // The last line may lack a line feed. Without this exit npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (feed == std::string_view::npos) break;
    content.remove_prefix(feed + 1);
  }
}

void parseConfig(const char* bytes, size_t length) {
  const std::string_view content(bytes, length);
  // The mark stays in the content and is not a blank, so a first line `[project]` fails the
  // bracket test and the keys after it land under the empty section.
  configByteOrderMark() = content.starts_with(byteOrderMark);
  parseConfigText(content, configMap());
}

void readConfigFile() {
  Stream* stream = openGameFile("Quorvantis.ini");
  if (isNullStream(stream)) return;
  // Set before the read, so an empty file counts as found too.
  configFileSeen() = true;
  int64_t length = streamLength(*stream);
  // At least one byte, so an empty file or a negative length still gets a valid buffer.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(length > 0 ? length : 1)]);
  if (!buffer) {
    closeStream(stream);
    return;
  }
  uint64_t got = length > 0 ? stream->read(buffer.get(), uint64_t(length)) : 0;
  closeStream(stream);
  // Parses the count actually read, which may be less than the length.
  parseConfig(buffer.get(), size_t(got));
}

bool configFileFound() { return configFileSeen(); }

bool configFileStartsWithByteOrderMark() { return configByteOrderMark(); }

std::vector<std::string> unknownConfigKeys() {
  std::vector<std::string> unknown;
  for (const auto& [key, value] : configMap()) {
    bool known = false;
    for (std::string_view name : knownConfigKeys) known = known || key == name;
    if (!known) unknown.push_back(key);
  }
  return unknown;
}

// A missing key and a key with an empty value look the same to the caller.
std::string getConfigValue(std::string_view key) {
  const ConfigMap& map = configMap();
  auto found = map.find(std::string(key));
  return found == map.end() ? std::string() : found->second;
}

// Text after the digits is ignored: `1abc` and `-1` give true, `+1` and `abc` false.
bool readStartFullscreen(std::string_view value) {
  if (value == "true" || value == "TRUE" || value == "True") return true;
  if (value == "false" || value == "FALSE" || value == "False") return false;
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && value[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return false;
  int64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Checking after each digit keeps the 64-bit number from overflowing. 2147483648 passes the
    // check because a minus sign makes it valid; without one, the range test below rejects it.
    number = number * 10 + (value[i] - '0');
    // Outside the signed 32-bit range the value counts as 0.
    if (number > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) number = -number;
  if (number > INT32_MAX || number < INT32_MIN) return false;
  return number != 0;
}

}  // namespace qv
