/*
 * Checks the reader of a game's setup file along two paths. SetupBytes assembles the file by hand,
 * and its knobs stop the stream early or change a count, so a refusal can be tied to one spot in
 * the layout. The fixture's read() writes those bytes under the key for game "T", mounts that
 * folder and parses it. The round trip instead packs a game.json with qvpack and reads the result
 * from the mounted archive. Mounted sources are shared by the whole process, which is why they are
 * unmounted between reads and after a test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/binary_coding.h"
#include "io/io_test_support.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"
#include "resources/resource_registry.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

// The knobs of a hand-made "setup.dat", each one a checkpoint of the reader.
struct SetupBytes {
  std::string formatVersion = "5.1";
  // The reader accepts 5000 names and refuses 5001, so tests set this on either side of that
  // limit.
  int16_t scriptNameCount = 1;
  bool cutAfterFlags = false;
  bool cutAfterSchemas = false;
  bool cutInsideNames = false;
  // An empty name is read back as "Base", so this default list becomes "Base", "de".
  std::vector<std::string> languages = {"", "de"};
  bool writeLanguageCount = true;
  size_t cutBytes = 0;  // dropped from the end of what was written

  std::string build() const {
    // The raw pointer is kept beside the stream so that the bytes can be fetched at whichever exit
    // is taken. The returned string is built before `out` is destroyed.
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream out(writer);
    qv::writePackedString(out, formatVersion);
    for (const char* text : {"Title", "Author", "2026", "1.0"}) qv::writePackedString(out, text);
    // Width and height pairs in the order game, window, minimum, maximum; the maximum of -1 must
    // survive as a signed value.
    for (int32_t size : {320, 200, 640, 400, 160, 100, -1, -1}) out.writeInt32(size);
    qv::writePackedString(out, "main");
    // The order is gameSizeLocked, then windowResizable. Opposite values make a swap of the two
    // visible.
    qv::writeBit(out, true);
    qv::writeBit(out, false);
    if (cutAfterFlags) return writer->text();
    qv::writeDataSchemas(out, {});
    if (cutAfterSchemas) return writer->text();
    out.writeInt16(scriptNameCount);
    qv::writePackedString(out, "scripts");
    for (int i = 0; i < scriptNameCount; ++i) {
      qv::writePackedString(out, "s" + std::to_string(i));
      // Three full names are shared by all short names: s0 and s3 both stand for script0, which
      // lets a test check that they lead to one record.
      qv::writePackedString(out, "script" + std::to_string(i % 3));
      // The stream ends after a whole pair. With the default count of one, the next thing the
      // layout calls for is the count of kind 1, and it is absent.
      if (cutInsideNames && i == 0) return writer->text();
    }
    // The other eight kinds have a count and a folder but no names. Kind 3 shows that a count of
    // -1 is still followed by a folder that has to be read.
    for (int kind = 1; kind < 9; ++kind) {
      out.writeInt16(kind == 3 ? -1 : 0);
      qv::writePackedString(out, kind == 3 ? "maps" : "");
    }
    if (!writeLanguageCount) return writer->text().substr(0, writer->text().size() - cutBytes);
    out.writeByte(uint8_t(languages.size()));
    for (const std::string& language : languages) qv::writePackedString(out, language);
    return writer->text().substr(0, writer->text().size() - cutBytes);
  }
};

class GameSetupTest : public ::testing::Test {
 protected:
  void TearDown() override { qv::unmountGameSources(); }

  // Returns null and fills `error` when the file is refused. Each call gets a new numbered folder,
  // and the earlier one is unmounted first, because the source mounted first would otherwise keep
  // answering for "T".
  std::unique_ptr<qv::GameSetup> read(const SetupBytes& bytes, std::string& error) {
    const fs::path dir = folder.path() / ("game" + std::to_string(++serial));
    qvtest::writeFile(dir / qv::setupFileKey("T"), bytes.build());
    qv::unmountGameSources();
    // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(qv::mountGameSource(dir.string()));
    return qv::readGameSetup("T", &error);
  }

  qvtest::TempFolder folder;
  int serial = 0;
};

TEST_F(GameSetupTest, ReadsEveryFieldOfAHandMadeFile) {
  // Filled beforehand so that the check for an empty text proves that a successful read clears it.
  std::string error = "stale";
  auto setup = read(SetupBytes{}, error);
  ASSERT_TRUE(setup) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(setup->gameFolder, "T");
  EXPECT_EQ(setup->projectTitle, "Title");
  EXPECT_EQ(setup->projectVersion, "1.0");
  EXPECT_EQ(setup->gameWidth, 320);
  EXPECT_EQ(setup->minHeight, 100);
  EXPECT_EQ(setup->maxWidth, -1);
  EXPECT_EQ(setup->startScript, "main");
  EXPECT_TRUE(setup->gameSizeLocked);  // bit 0 of the byte after the start script
  EXPECT_FALSE(setup->windowResizable);
  // A folder gains a trailing slash when read, while an empty folder stays empty.
  EXPECT_EQ(setup->kindFolders[0], "scripts/");
  EXPECT_EQ(setup->kindFolders[3], "maps/");  // the Map section had the count -1
  EXPECT_EQ(setup->kindFolders[1], "");
  ASSERT_EQ(setup->resourceNameList.size(), 1u);
  EXPECT_EQ(setup->resourceNameList[0].second, "s0");
  EXPECT_EQ(setup->resourceNameList[0].first, qv::findOrCreateResource("Script", "script0"));
  EXPECT_EQ(setup->setupLanguages, (std::vector<std::string>{"Base", "de"}));
}

TEST_F(GameSetupTest, LanguagesAndNameCounts) {
  std::string error;
  SetupBytes noLanguages;
  // Writes a language count of zero; the reader then supplies "Base" by itself.
  noLanguages.languages = {};
  auto setup = read(noLanguages, error);
  ASSERT_TRUE(setup) << error;
  EXPECT_EQ(setup->setupLanguages, std::vector<std::string>{"Base"});

  SetupBytes most;
  most.scriptNameCount = 5000;
  setup = read(most, error);
  ASSERT_TRUE(setup) << error;
  EXPECT_EQ(setup->resourceNameList.size(), 5000u);
  // One full name under many short names is one record.
  EXPECT_EQ(setup->resourceNameList[0].first, setup->resourceNameList[3].first);
}

TEST_F(GameSetupTest, EachCheckpointRefusesACorruptFile) {
  struct Case {
    const char* what;
    SetupBytes bytes;
  };
  // Each case changes a file that would otherwise be read, so the refusal comes from that change
  // alone.
  std::vector<Case> cases(7);
  cases[0] = {"format 5.0", {}};
  cases[0].bytes.formatVersion = "5.0";
  cases[1] = {"ends after the flags", {}};
  cases[1].bytes.cutAfterFlags = true;
  cases[2] = {"ends after the schemas", {}};
  cases[2].bytes.cutAfterSchemas = true;
  cases[3] = {"ends inside the names", {}};
  cases[3].bytes.cutInsideNames = true;
  cases[4] = {"5001 names", {}};
  cases[4].bytes.scriptNameCount = 5001;
  cases[5] = {"ends inside the last kind", {}};
  cases[5].bytes.writeLanguageCount = false;
  // Without the language part the last byte belongs to kind 8's folder, so dropping it leaves that
  // section incomplete. The same file without this cut is valid, as the end of the test shows.
  cases[5].bytes.cutBytes = 1;
  cases[6] = {"cut by its last byte, inside the last language's name", {}};
  cases[6].bytes.cutBytes = 1;
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(read(c.bytes, error)) << c.what;
    EXPECT_EQ(error, "Data corruption.") << c.what;
  }
  // A file that ends before the language part is read: the languages are the last field.
  SetupBytes noLanguagePart;
  noLanguagePart.writeLanguageCount = false;
  std::string error;
  auto setup = read(noLanguagePart, error);
  ASSERT_TRUE(setup) << error;
  EXPECT_EQ(setup->setupLanguages, std::vector<std::string>{"Base"});
}

TEST_F(GameSetupTest, AGameWithoutASetupCannotBeOpened) {
  std::string error;
  EXPECT_FALSE(qv::readGameSetup("nowhere", &error));
  EXPECT_EQ(error, "Could not open game file(s).");
  // The error pointer is optional: a failing read must still return null without writing through
  // it.
  EXPECT_FALSE(qv::readGameSetup("nowhere", nullptr));
}

TEST_F(GameSetupTest, RoundTripThroughQvpackGame) {
  const fs::path source = folder.path() / "source";
  qvtest::writeFile(source / "game.json", R"({
    "folder": "RoundTrip", "archives": ["one.qva", "two.qva"],
    "title": "Round trip", "author": "Tester", "year": "2026", "version": "0.1",
    "gameSize": [320, 180], "windowSize": [960, 540], "minSize": [160, 90], "maxSize": [1920, 1080],
    "lockGameSize": false, "resizable": true, "startScript": "start",
    "schemas": [{"name": "save", "versions": [
      {"name": "beta", "fields": [{"name": "on", "type": "bool", "default": true},
                                  {"name": "hp", "type": "i16", "default": -1},
                                  {"name": "tags", "type": "string", "list": true},
                                  {"name": "bag", "type": "table"}]},
      {"name": "alpha", "fields": []}]}],
    "kinds": {"Script": {"resources": [{"name": "start", "external": true}]},
              "Image": {"folder": "images", "names": {"hero": "hero.png", "boss": "boss.png {\"yFlip\": true}"}},
              "Lore": {"folder": "text"}},
    "languages": ["en", "de"]
  })");
  const fs::path out = folder.path() / "out";
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), out.string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  ASSERT_TRUE(fs::exists(out / "two.qva"));  // listed, so written, even with nothing in it
  ASSERT_TRUE(qv::mountGameSource((out / "one.qva").string()));

  std::string error;
  auto setup = qv::readGameSetup("RoundTrip", &error);
  ASSERT_TRUE(setup) << error;
  EXPECT_EQ(setup->projectTitle, "Round trip");
  EXPECT_EQ(setup->projectAuthor, "Tester");
  EXPECT_EQ((std::vector<int32_t>{setup->gameWidth, setup->gameHeight, setup->windowWidth, setup->windowHeight,
                                  setup->minWidth, setup->minHeight, setup->maxWidth, setup->maxHeight}),
            (std::vector<int32_t>{320, 180, 960, 540, 160, 90, 1920, 1080}));
  EXPECT_FALSE(setup->gameSizeLocked);
  EXPECT_TRUE(setup->windowResizable);
  EXPECT_EQ(setup->startScript, "start");
  EXPECT_EQ(setup->kindFolders[2], "images/");
  EXPECT_EQ(setup->kindFolders[8], "text/");
  ASSERT_EQ(setup->resourceNameList.size(), 2u);
  // game.json has hero before boss, but boss comes first here. The entry "start" under "resources"
  // adds nothing to this list, which holds two names.
  EXPECT_EQ(setup->resourceNameList[0].second, "boss");
  EXPECT_EQ(setup->resourceNameList[0].first->kind, "Image");
  EXPECT_EQ(setup->setupLanguages, (std::vector<std::string>{"en", "de"}));
  ASSERT_EQ(setup->dataSchemas.count("save"), 1u);
  const qv::DataSchema& schema = setup->dataSchemas.at("save");
  // The current version is the first one in the "versions" array. "alpha" sorts before "beta", so
  // a reader or packer that sorted the names would fail here.
  EXPECT_EQ(schema.currentVersion, "beta");
  ASSERT_EQ(schema.versions.size(), 2u);
  const qv::DataFieldSet& beta = schema.versions.at("beta");
  // Fields are split into one list per type, so the four fields of beta end up as the single entry
  // of four different lists.
  ASSERT_EQ(beta.boolFields.size(), 1u);
  EXPECT_TRUE(beta.boolFields[0].defaultValue);
  ASSERT_EQ(beta.i16Fields.size(), 1u);
  EXPECT_EQ(beta.i16Fields[0].defaultValue, -1);
  ASSERT_EQ(beta.stringFields.size(), 1u);
  EXPECT_TRUE(beta.stringFields[0].isList);
  ASSERT_EQ(beta.tableFields.size(), 1u);
  EXPECT_EQ(beta.tableFields[0].name, "bag");
}

}  // namespace
