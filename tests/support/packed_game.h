#pragma once
// Runs of the engine on the shared display and the games they play: the engine alone (its
// logo game), a game of the test's own (game.json made from these fields and the scripts
// written as sources, packed by qvpack into arch.qva), or a game archive built already (the
// bundled demo), laid beside the engine with its Quorvantis.ini.

#include <string>
#include <utility>
#include <vector>

#include "support/engine_run.h"

namespace qvtest {

struct PackedGame {
  std::string codename = "Probe";  // the game's folder and the ini's codename
  std::string title;               // the codename when empty
  // The four size fields of game.json.
  std::string sizes = R"("gameSize": [320, 180], "windowSize": [-1, -1], "minSize": [0, 0], "maxSize": [-1, -1])";
  std::string startScript = "main";
  std::string scriptFolder;  // the Script kind's folder, none when empty
  // Script resources: name -> Lua source (packed from <name>.lua). None: no kinds at all.
  std::vector<std::pair<std::string, std::string>> scripts;
  // More members of the description's "kinds" object, as JSON (e.g. "Lore": {...}).
  std::string otherKinds;
  // More source files: path relative to the game's source folder -> contents.
  std::vector<std::pair<std::string, std::string>> sources;
  // The description's "languages" array as JSON; none when empty.
  std::string languages;
  // The description's "schemas" array as JSON; none when empty.
  std::string schemas;
};

// Packs the game under `folder` and returns the archive's path (the test fails when qvpack
// refuses it).
std::filesystem::path packGame(const TempFolder& folder, const PackedGame& game);

// A run on the shared display with the software device, 60 s at most: the logo game,
// unless the test lays a game beside the engine.
EngineRun displayRun();

// A display run of the game in `archive`, laid beside the engine as "arch.qva" with `ini`
// as the contents of its Quorvantis.ini.
EngineRun gameArchiveRun(const std::filesystem::path& archive, const std::string& ini);

// The Quorvantis.ini that names `codename` and nothing else.
std::string codenameIni(const std::string& codename);

// A run of the packed game, configured by an ini naming its codename.
EngineRun packedGameRun(const TempFolder& folder, const PackedGame& game);

// A run of the bundled demo game as scripts/run-demo.sh starts it: its archive and the
// machine configuration it ships with, or `ini` in its place when given.
EngineRun demoGameRun(const std::string& ini = {});

}  // namespace qvtest
