/*
 * Builds a game.json by joining strings, writes it with the game's sources, packs the folder and
 * describes engine runs that use the archive. The run makers build on each other: packedGameRun
 * packs first, then gameArchiveRun adds the archive and ini to a displayRun. Field values enter
 * the JSON unescaped, so a quote or backslash in a name would break the description.
 */
#include "support/packed_game.h"

#include <gtest/gtest.h>

#include "support/pack_run.h"

namespace qvtest {

std::filesystem::path packGame(const TempFolder& folder, const PackedGame& game) {
  const std::filesystem::path source = folder.path() / "packed-game";
  std::string resources;
  for (const auto& [name, script] : game.scripts) {
    writeFile(source / (name + ".lua"), script);
    if (!resources.empty()) resources += ", ";
    // A script named main adds {"name": "main", "source": "main.lua"}.
    resources += R"({"name": ")" + name + R"(", "source": ")" + name + R"(.lua"})";
  }
  std::string kinds;
  if (!game.scripts.empty()) {
    const std::string folderField = game.scriptFolder.empty() ? "" : R"("folder": ")" + game.scriptFolder + R"(", )";
    kinds = R"("Script": {)" + folderField + R"("resources": [)" + resources + "]}";
  }
  if (!game.otherKinds.empty()) kinds += (kinds.empty() ? "" : ", ") + game.otherKinds;
  // From here on the string is the tail of game.json, with its own leading comma, so languages and
  // schemas must be appended after this wrapping.
  if (!kinds.empty()) kinds = R"(, "kinds": {)" + kinds + "}";
  if (!game.languages.empty()) kinds += R"(, "languages": )" + game.languages;
  if (!game.schemas.empty()) kinds += R"(, "schemas": )" + game.schemas;
  for (const auto& [path, contents] : game.sources) writeFile(source / path, contents);
  const std::string title = game.title.empty() ? game.codename : game.title;
  writeFile(source / "game.json", R"({"folder": ")" + game.codename + R"(", "title": ")" + title +
                                      R"(", "author": "t", "year": "2026", "version": "1", )" + game.sizes +
                                      R"(, "startScript": ")" + game.startScript + "\"" + kinds + "}");
  const std::filesystem::path out = folder.path() / "packed-out";
  PackResult packed = runPack({"game", source.string(), out.string()});
  // An EXPECT doesn't stop the function: after a failed pack the caller still gets the path,
  // whether or not an archive is there.
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
  return out / "arch.qva";
}

EngineRun displayRun() {
  EngineRun run;
  run.display = true;
  return run;
}

EngineRun gameArchiveRun(const std::filesystem::path& archive, const std::string& ini) {
  EngineRun run = displayRun();
  run.copies["arch.qva"] = archive;
  run.files["Quorvantis.ini"] = ini;
  return run;
}

std::string codenameIni(const std::string& codename) { return "[project]\ncodename = " + codename + "\n"; }

EngineRun packedGameRun(const TempFolder& folder, const PackedGame& game) {
  return gameArchiveRun(packGame(folder, game), codenameIni(game.codename));
}

EngineRun demoGameRun(const std::string& ini) {
  const std::filesystem::path shipped = sourceRoot() / "games/demo/Quorvantis.ini";
  // The shipped ini matters only when the caller gave none of its own.
  if (ini.empty()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(shipped)) << shipped;
  }
  return gameArchiveRun(std::filesystem::path(QV_GAMES_DIR) / "arch.qva", ini.empty() ? readFile(shipped) : ini);
}

}  // namespace qvtest
