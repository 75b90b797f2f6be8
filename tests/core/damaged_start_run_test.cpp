// A game whose start files are damaged, as a disk or a download damages them: the player
// is told what cannot be read instead of facing a blank window that never ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "resources/archive_format.h"
#include "resources/archive_writer.h"
#include "resources/game_archive.h"
#include "resources/game_setup.h"
#include "resources/resource_key.h"
#include "resources/script_file.h"
#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
namespace fs = std::filesystem;

// Every entry of a packed archive: key -> bytes.
std::vector<qv::ArchiveFile> entriesOf(const fs::path& path) {
  bool corrupt = false;
  std::unique_ptr<qv::GameArchive> archive = qv::readGameArchive(path.string(), corrupt);
  std::vector<qv::ArchiveFile> files;
  if (!archive) return files;
  for (const auto& [key, entry] : archive->entries) {
    qv::Stream* in = qv::openArchiveEntry(*archive, key, "entry");
    std::string bytes(size_t(entry.size), '\0');
    bytes.resize(size_t(in->read(bytes.data(), bytes.size())));
    qv::closeStream(in);
    files.push_back({key, bytes, "entry"});
  }
  return files;
}

TEST(DamagedStart, EachDamagedStartFileIsNamedAndAGameWithoutItsStartScriptEndsWithStatus1) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Fragile";
  game.startScript = "opening";  // a name the logo game's archives do not hold
  game.languages = R"(["en", "fr"])";  // setup.dat ends with the name "fr"
  game.scripts = {{"opening", "function Self:Update() warn('the game runs') end\n"}};
  const fs::path packed = qvtest::packGame(folder, game);
  const std::vector<qv::ArchiveFile> entries = entriesOf(packed);
  ASSERT_FALSE(entries.empty());
  const uint64_t scriptKey = std::stoull(qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + "opening"));
  const uint64_t setupKey = std::stoull(qv::setupFileKey("Fragile"));

  // An archive of the game's entries with `change` applied to the one of `key`.
  auto damaged = [&](uint64_t key, const std::function<void(qv::ArchiveFile&)>& change) {
    std::vector<qv::ArchiveFile> files = entries;
    bool found = false;
    for (qv::ArchiveFile& file : files)
      if (file.key == key) change(file), found = true;
    EXPECT_TRUE(found);
    std::string archive, error;
    EXPECT_TRUE(qv::buildArchive(files, archive, error)) << error;
    return archive;
  };
  const std::string scriptFailure = "ERROR: The game's start script 'opening' could not be loaded: ";
  const std::string unpacked = "its file is damaged (its compressed block does not unpack to its stated size).";
  struct Case {
    const char* what;
    std::string archive;
    std::string line;  // the log line that names the fault
    int exitCode;      // 1: the game ended; 0: the logo game ran in its place (interrupted)
  };
  const std::vector<Case> cases = {
      // The LZ4 data after the size header: its sequences made nonsense, or the second half
      // of its literals (the text) changed.
      {"the script's LZ4 block damaged",
       damaged(scriptKey, [](qv::ArchiveFile& f) {
         for (size_t i = 1 + (uint8_t(f.bytes[0]) >> qv::scriptBlockShift); i < f.bytes.size(); ++i) f.bytes[i] = char(0xFF);
       }),
       scriptFailure + unpacked, 1},
      {"the script's text damaged in its LZ4 block",
       damaged(scriptKey, [](qv::ArchiveFile& f) { for (size_t i = f.bytes.size() / 2; i < f.bytes.size(); ++i) f.bytes[i] = char(0xFF); }),
       scriptFailure + "its code does not compile: [opening]:1: ", 1},
      {"the script under a changed key", damaged(scriptKey, [](qv::ArchiveFile& f) { f.key ^= 1; }),
       scriptFailure + "no game archive holds its file.", 1},
      {"the script's entry a byte short", damaged(scriptKey, [](qv::ArchiveFile& f) { f.bytes.pop_back(); }),
       scriptFailure + unpacked, 1},
      {"setup.dat cut by its last byte", damaged(setupKey, [](qv::ArchiveFile& f) { f.bytes.pop_back(); }),
       "WARNING: Data corruption. The setup.dat of the codename 'Fragile' is damaged.", 0},
      {"arch.qva itself damaged", std::string(64, 'x'),
       "WARNING: Could not open game file(s). 'arch.qva' is in the engine's folder but cannot be read: it is damaged "
       "or not a game archive.", 0},
  };
  for (const Case& c : cases) {
    qvtest::EngineRun run = qvtest::displayRun();
    run.files["arch.qva"] = c.archive;
    run.files["Quorvantis.ini"] = qvtest::codenameIni(game.codename);
    if (c.exitCode == 0) run.whileRunning = qvtest::interruptOnceSeen(c.line);  // the logo game runs on
    const qvtest::EngineResult result = qvtest::runEngine(run);
    ASSERT_FALSE(result.timedOut) << c.what << "\n" << result.output;
    EXPECT_TRUE(result.contains(c.line)) << c.what << "\n" << result.output;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.output;
    EXPECT_FALSE(result.contains("the game runs")) << c.what << "\n" << result.output;
    EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << c.what << "\n" << result.output;
    if (c.exitCode == 1) {
      EXPECT_TRUE(result.contains("MESSAGE BOX [Quorvantis Engine 5.1 by the Quorvantis team]: The game's start script "
                                  "'opening' could not be loaded:"))
          << c.what << "\n" << result.output;
    }
  }
}

}  // namespace
