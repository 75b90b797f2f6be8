#pragma once
// A game's readable description (game.json in its source folder) as qvpack reads it.

#include <json/json.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/data_schema.h"

namespace qvpack {

struct KindDescription {
  std::string folder;                        // without the trailing "/"
  std::map<std::string, std::string> names;  // short name -> full resource name
  Json::Value resources;                     // array of resource entries (may be null)
};

struct GameDescription {
  std::string file;  // the description's path, for messages
  std::filesystem::path sourceFolder;
  std::string gameFolder;             // the game folder name the setup is keyed by
  std::vector<std::string> archives;  // setup.dat goes into the first
  std::string title, author, year, version;
  std::array<int32_t, 8> sizes{};  // game, window, minimum, maximum: width then height
  bool lockGameSize = false, resizable = false;
  std::string startScript;
  std::vector<qv::ListedSchema> schemas;
  std::array<KindDescription, 9> kinds;  // in setupKindOrder
  std::vector<std::string> languages;
};

// Reads GAME_DIR/game.json; refuses anything it does not understand.
GameDescription readGameDescription(const std::filesystem::path& gameDir);

}  // namespace qvpack
