#pragma once
// "Quorvantis.ini": the machine's configuration beside the executable. Values are kept
// under "section:key" and never change once read.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using ConfigMap = std::map<std::string, std::string>;

// Parses the whole file content into `map`; a key defined twice in one section keeps
// its first value and logs a warning for each later definition.
void parseConfigText(std::string_view content, ConfigMap& map);

// Fills the engine's configuration from the file content (start-up, main thread).
void parseConfig(const char* bytes, size_t length);

// Opens "Quorvantis.ini" through the game sources and parses it when it is there.
void readConfigFile();

// Whether readConfigFile found the file.
bool configFileFound();

// Whether the file began with a UTF-8 byte-order mark, which the parser takes as part of
// the first line (so a first section line reads as an unknown key).
bool configFileStartsWithByteOrderMark();

// The stored "section:key" names the engine does not read, in name order: a misspelt key reads
// as absent, so a start-up failure names these.
std::vector<std::string> unknownConfigKeys();

// The value under "section:key", or the empty text.
std::string getConfigValue(std::string_view key);

// "display:startFullscreen": true/TRUE/True and false/FALSE/False, otherwise a leading
// decimal integer that is not 0; anything else is 0 (windowed).
bool readStartFullscreen(std::string_view value);

}  // namespace qv
