/*
 * Runs the packer's commands through runPack and checks their exit codes, their messages and the
 * files they leave. The key test hashes the expected strings itself with the engine's prefixes, so
 * a packer that built its key text differently would fail. The game and archive tests each work in
 * a TempFolder, feed the command a game.json or a folder path, and then look at what was written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "resources/archive_format.h"
#include "resources/resource_key.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

TEST(Qvpack, KeysOfKindsAndOfSetupFiles) {
  qvtest::PackResult setup = qvtest::runPack({"key", "setup.dat", "QVLogo"});
  EXPECT_EQ(setup.exitCode, 0);
  // The game folder and "setup.dat" are joined without a separator, so the hashed text is the
  // prefix followed by "QVLogosetup.dat".
  EXPECT_EQ(setup.output, qv::hashResourceKey(std::string(qv::setupKeyPrefix) + "QVLogosetup.dat") + "\n");
  qvtest::PackResult script = qvtest::runPack({"key", "Script", "scripts/main"});
  EXPECT_EQ(script.output, qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + "scripts/main") + "\n");
  qvtest::PackResult unknown = qvtest::runPack({"key", "Sprite", "x"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.output, "qvpack: key: KIND: unknown kind 'Sprite'\n");
}

// Left open at the end so that a case can append more fields and close the object itself: adding
// `, "colour": 1}` gives a complete description with one unknown field.
const char* validGame = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s")";

// Each bad description is refused with the file and the field, and nothing is written.
TEST(Qvpack, RefusesBadDescriptionsNamingFileAndField) {
  struct Case {
    std::string json;
    std::string message;  // after "qvpack: <file>: "
  };
  const std::string good = validGame;
  // Fields are read in a fixed order and the first bad one ends the run, so a case may lack later
  // fields. The maxSize case has no startScript either, but the sizes are read before it.
  const std::vector<Case> cases = {
      {"{", "not valid JSON"},
      {good + R"(, "title": 5})", "not valid JSON"},  // a key given twice
      {good + R"(, "colour": 1})", "colour: unknown field"},
      {R"({"title": "t"})", "folder: missing (expected a string)"},
      {R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v", "gameSize": [1, 2],)"
       R"( "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7]})", "maxSize: expected [width, height]"},
      {R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v", "gameSize": [1, 2.5])"
       R"(, "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s"})",
       "gameSize[1]: expected an integer"},
      {good + R"(, "kinds": {"Sprite": {}}})", "kinds.Sprite: unknown field"},
      {good + R"(, "kinds": {"Image": {"folder": "img/"}}})", "kinds.Image.folder: give the folder without a trailing slash"},
      {good + R"(, "kinds": {"Audio": {"resources": [{"name": "x"}]}}})",
       "kinds.Audio.resources[0].source: expected a non-empty string"},
      {good + R"(, "kinds": {"Audio": {"resources": [{"name": "x", "source": "x.wav", "raw": {"rate": 0, "channels": 1}}]}}})",
       "kinds.Audio.resources[0].source: cannot read x.wav"},
      {good + R"(, "schemas": [{"name": "s", "versions": [{"name": "v", "fields": [{"name": "f", "type": "u8", "default": 256}]}]}]})",
       "schemas[0].versions[0].fields[0].default: out of range (0 to 255)"},
      {good + R"(, "schemas": [{"name": "s", "versions": [{"name": "v", "fields": [{"name": "f", "type": "word"}]}]}]})",
       "schemas[0].versions[0].fields[0].type: unknown type 'word'"},
      {good + R"(, "schemas": [{"name": "s", "versions": []}]})", "schemas[0].versions: a schema needs at least one version"},
      {good + R"(, "archives": ["../up.qva"]})", "archives[0]: expected a plain file name"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps one run's output from being mistaken for another's.
    qvtest::TempFolder folder;
    std::string json = c.json;
    // The good prefix lacks its closing brace; close the ones that end with it.
    if (json == good) json += "}";
    qvtest::writeFile(folder.path() / "game/game.json", json);
    const fs::path out = folder.path() / "out";
    qvtest::PackResult result = qvtest::runPack({"game", (folder.path() / "game").string(), out.string()});
    EXPECT_EQ(result.exitCode, 1) << c.json;
    const std::string prefix = "qvpack: " + (folder.path() / "game" / "game.json").string() + ": ";
    // rfind from position 0 tests for a beginning only, because some messages go on: "not valid
    // JSON" is followed by the parser's errors, and the unknown type by the list of known ones.
    EXPECT_EQ(result.output.rfind(prefix + c.message, 0), 0u) << result.output;
    // The output folder itself may exist, as long as it is empty.
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << c.json;
  }
}

// The one resource is external, so nothing is packed for it and no source file is needed. The
// setup goes into x.qva, the first archive, while y.qva gets no files and must still be written.
TEST(Qvpack, AGoodDescriptionWritesItsArchivesAndNoPartialFiles) {
  qvtest::TempFolder folder;
  qvtest::writeFile(folder.path() / "game/game.json", std::string(validGame) + R"(, "archives": ["x.qva", "y.qva"],
    "kinds": {"Script": {"resources": [{"name": "s", "external": true}]}}})");
  const fs::path out = folder.path() / "out";
  qvtest::PackResult result = qvtest::runPack({"game", (folder.path() / "game").string(), out.string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the whole list is
  // compared; a leftover temporary file would make it differ.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x.qva", "y.qva"}));
}

// The folder is checked before anything is packed, so the refusal must leave no archive behind.
TEST(Qvpack, ArchiveOfAFolderThatIsMissing) {
  qvtest::TempFolder folder;
  qvtest::PackResult result = qvtest::runPack({"archive", (folder.path() / "a.qva").string(), (folder.path() / "none").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("is not a folder"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(folder.path() / "a.qva"));
}

}  // namespace
