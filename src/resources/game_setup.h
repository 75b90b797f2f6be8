#pragma once
// The game's manifest "setup.dat": title and credits, screen sizes and window behaviour,
// the start script, the save-data schemas, each kind's folder and registered short
// names, and the languages.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data_schema.h"

namespace qv {

struct Resource;

// The order of the kind sections in "setup.dat" and of GameSetup::kindFolders.
inline constexpr std::array<std::string_view, 9> setupKindOrder = {
    "Script", "Audio", "Image", "Map", "Material", "Painter", "Shaper", "Font", "Lore"};

// The setup format this engine reads.
inline constexpr std::string_view setupFormatVersion = "5.1";
// More names than this in one kind section is corruption.
inline constexpr int16_t maxSetupNamesPerKind = 5000;

struct GameSetup {
  std::string projectTitle, projectAuthor, projectYear, projectVersion;
  std::string gameFolder;  // the game folder name the record was read for
  std::string startScript;
  int32_t gameWidth = 0, gameHeight = 0;
  int32_t windowWidth = 0, windowHeight = 0;
  int32_t minWidth = 0, minHeight = 0;
  int32_t maxWidth = 0, maxHeight = 0;
  bool windowResizable = false;
  bool gameSizeLocked = false;
  DataSchemaMap dataSchemas;
  std::vector<std::pair<Resource*, std::string>> resourceNameList;  // {record, short name}
  std::array<std::string, 9> kindFolders;                           // in setupKindOrder
  std::vector<std::string> setupLanguages;
};

// The running game's setup, published by game start and cleared by main before the
// record is destroyed; the save-data threads read its schemas.
extern std::atomic<GameSetup*> currentSetup;

// The file key "setup.dat" of a game folder is stored under.
std::string setupFileKey(std::string_view gameFolder);

// Reads the setup of `gameFolder` through the game sources. On failure the result is
// null and errorText (when given) is "Out of memory.", "Could not open game file(s)."
// or "Data corruption.".
std::unique_ptr<GameSetup> readGameSetup(const std::string& gameFolder, std::string* errorText);

// The same from the file's bytes in a memory stream, which it takes over (qvpack reads
// back the setup it built).
class Stream;
std::unique_ptr<GameSetup> readGameSetupFrom(Stream* memory, const std::string& gameFolder, std::string* errorText);

// The game's language list from the names its setup stores: a game that lists none has
// the one it was written in, and that one, or an unnamed first language, is "Base". The
// packer keys and builds every Lore by this same list, since a Lore's file key and rows
// follow the list the running game has.
std::vector<std::string> setupLanguageList(std::vector<std::string> storedNames);

// Frees the record's contents; the caller frees the record itself.
void destroyGameSetup(GameSetup& setup);

}  // namespace qv
