// The start-up road through the game files: configuration, save folder, archives and
// setup, and the fall-back to the logo game, as a player's machine runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {
namespace fs = std::filesystem;

const fs::path gamesDir = QV_GAMES_DIR;

qvtest::EngineRun withBundledArchives() {
  qvtest::EngineRun run;
  run.engineArchives = false;
  run.copies["c1.qva"] = gamesDir / "c1.qva";
  run.copies["c2.qva"] = gamesDir / "c2.qva";
  return run;
}

// A game of its own, "Probe", whose start script does nothing, packed into arch.qva for
// the run, with the engine's archives and an ini that names `codename`.
qvtest::EngineRun probeRun(const qvtest::TempFolder& folder, const std::string& codename) {
  qvtest::EngineRun run = withBundledArchives();
  qvtest::PackedGame probe;
  probe.scripts = {{"main", "-- the probe only starts\n"}};
  run.copies["arch.qva"] = qvtest::packGame(folder, probe);
  run.files["Quorvantis.ini"] = qvtest::codenameIni(codename);
  return run;
}

TEST(GameFiles, AValidGameIsReadWithItsSaveFolder) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = probeRun(folder, "Probe");
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_FALSE(result.contains("MESSAGE BOX")) << result.output;
  EXPECT_TRUE(fs::is_directory(result.dataHome / "Quorvantis/Probe")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

TEST(GameFiles, StartedFromAnotherFolderItStillFindsItsFiles) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = probeRun(folder, "Probe");
  run.startIn = "elsewhere";
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_TRUE(fs::is_directory(result.dataHome / "Quorvantis/Probe")) << result.output;
}

// Without XDG_DATA_HOME and HOME the saves go beside the engine, whatever folder it was
// started from, and the start says where once.
TEST(GameFiles, WithoutAHomeTheSavesGoBesideTheEngineAndTheLogSaysWhere) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = probeRun(folder, "Probe");
  run.startIn = "elsewhere";
  run.env["XDG_DATA_HOME"] = "";
  run.env["HOME"] = "";
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  const std::string line = "WARNING: Neither XDG_DATA_HOME nor HOME is set: saves go to '" +
                           (result.folder / "Probe").string() + "/', beside the engine.";
  EXPECT_TRUE(result.hasLine(line)) << result.output;
  EXPECT_EQ(result.output.find("Neither XDG_DATA_HOME"), result.output.rfind("Neither XDG_DATA_HOME")) << result.output;
  EXPECT_TRUE(fs::is_directory(result.folder / "Probe")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

TEST(GameFiles, WithoutTheGameArchiveTheLogoGameIsRead) {
  qvtest::EngineResult result = qvtest::runEngine(withBundledArchives());
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: Could not open game file(s). 'arch.qva' is not in the engine's folder.")) << result.output;
  EXPECT_FALSE(result.contains("BOOTUP ERRORS")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

TEST(GameFiles, ACodenameLeavingThePerUserFolderIsADirectoryFailure) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = probeRun(folder, "../escape");
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(result.hasLine("WARNING: Directory failure. The codename '../escape' (project:codename in "
                             "'Quorvantis.ini') would put the saves outside '" +
                             (result.dataHome / "Quorvantis").string() + "/'."))
      << result.output;
  EXPECT_FALSE(fs::exists(result.dataHome / "escape"));
}

// A save folder that cannot be made (its name taken by a file, a data folder that is a
// file, a link to a folder that is gone) names the folder and the reason; the logo game
// then runs, as for every failure of the game's own files.
TEST(GameFiles, ASaveFolderThatCannotBeMadeIsNamedWithItsReason) {
  struct Case {
    const char* what;
    std::string file;  // made, relative to the data folder's parent
    std::string reason;  // with <data> for the data folder
    std::string linkTo = {};  // when set, `file` is a link to this missing path
  };
  const std::vector<Case> cases = {
      {"a file in the save folder's place", "data/Quorvantis/Probe", "'<data>/Quorvantis/Probe' is a file, not a folder."},
      {"a data folder that is a file", "data", "'<data>' is a file, not a folder."},
      {"a save folder that links to a missing folder", "data/Quorvantis/Probe",
       "'<data>/Quorvantis/Probe' is a link to '/nonexistent/usb/Probe', which does not exist.", "/nonexistent/usb/Probe"},
      {"a data folder that links to a missing folder", "data",
       "'<data>' is a link to 'gone', which does not exist.", "gone"},
  };
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    qvtest::EngineRun run = probeRun(folder, "Probe");
    const fs::path data = folder.path() / "data";
    fs::create_directories((folder.path() / c.file).parent_path());
    if (c.linkTo.empty()) qvtest::writeFile(folder.path() / c.file, "in the way");
    else fs::create_directory_symlink(c.linkTo, folder.path() / c.file);
    run.env["XDG_DATA_HOME"] = data.string();
    const qvtest::EngineResult result = qvtest::runEngine(run);
    ASSERT_FALSE(result.timedOut) << c.what << "\n" << result.output;
    std::string reason = c.reason;
    reason.replace(reason.find("<data>"), 6, data.string());
    EXPECT_TRUE(result.hasLine("WARNING: Directory failure. The save folder '" + (data / "Quorvantis/Probe/").string() +
                               "' cannot be made: " + reason))
        << c.what << "\n" << result.output;
    EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << c.what << "\n" << result.output;
  }
}

TEST(GameFiles, AGameWhoseSetupIsNotThereFallsBack) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = probeRun(folder, "Other");
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(result.hasLine("WARNING: Could not open game file(s). No archive holds the setup.dat of the codename "
                             "'Other' (project:codename in 'Quorvantis.ini').")) << result.output;
  EXPECT_FALSE(result.contains("BOOTUP ERRORS")) << result.output;
}

// The start-up faults that end in the logo game all say "Could not open game file(s).";
// the warning goes on to name what was missing, so each can be told from the others.
TEST(GameFiles, EachMissingPieceOfTheGameIsNamed) {
  struct Case {
    const char* what;
    const char* ini;  // null: no Quorvantis.ini
    std::string line;
  };
  const std::string start = "WARNING: Could not open game file(s). ";
  const std::vector<Case> cases = {
      {"no ini", nullptr, start + "No 'Quorvantis.ini' in the engine's folder names the game (project:codename)."},
      {"a misspelt key", "[project]\ncodenme = Probe\n",
       start + "'Quorvantis.ini' names no game: it sets no project:codename. Unknown key in 'Quorvantis.ini': "
               "'project:codenme' (the keys are project:codename, display:startFullscreen and display:device)."},
      {"a misspelt section", "[projects]\ncodename = Probe\n[display]\nfullscreen = 1\n",
       start + "'Quorvantis.ini' names no game: it sets no project:codename. Unknown keys in 'Quorvantis.ini': "
               "'display:fullscreen' 'projects:codename' (the keys are project:codename, display:startFullscreen "
               "and display:device)."},
      {"a byte-order mark", "\xEF\xBB\xBF[project]\ncodename = Probe\n",
       start + "'Quorvantis.ini' names no game: it sets no project:codename. Unknown keys in 'Quorvantis.ini': "
               "':codename' ':\xEF\xBB\xBF[project]' (the keys are project:codename, display:startFullscreen and "
               "display:device). 'Quorvantis.ini' starts with a byte-order mark; save it without one."},
  };
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    qvtest::EngineRun run = probeRun(folder, "Probe");
    if (c.ini)
      run.files["Quorvantis.ini"] = c.ini;
    else
      run.files.erase("Quorvantis.ini");
    qvtest::EngineResult result = qvtest::runEngine(run);
    EXPECT_TRUE(result.hasLine(c.line)) << c.what << "\n" << result.output;
  }
}

// Without a screen the run ends at the window, and the log says that no display could
// be opened and which one was asked for, tagged as the error it is.
TEST(GameFiles, WithoutADisplayTheErrorNamesTheDisplay) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = probeRun(folder, "Probe");
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  bool named = false;
  for (const std::string& line : result.lines)
    named = named || line.rfind("ERROR: No display could be opened: DISPLAY is not set. SDL Error: ", 0) == 0;
  EXPECT_TRUE(named) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
}

TEST(GameFiles, WithoutTheLogoGameTheStartFailsWithExitCode1) {
  qvtest::EngineRun run;
  run.engineArchives = false;
  run.copies["c2.qva"] = gamesDir / "c2.qva";
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: Could not open game file(s). 'arch.qva' is not in the engine's folder.")) << result.output;
  EXPECT_TRUE(result.contains("MESSAGE BOX [Quorvantis Engine 5.1 by the Quorvantis team]: BOOTUP ERRORS:")) << result.output;
  EXPECT_TRUE(result.hasLine("'c1.qva' is missing or corrupted.")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

// Nothing can run without the engine's own archive: its box, then the ending every other
// failed start has (exit status 1, not an abort that leaves a core file behind).
TEST(GameFiles, WithoutC2TheStartFailsWithExitCode1) {
  qvtest::EngineRun run;
  run.engineArchives = false;
  run.copies["c1.qva"] = gamesDir / "c1.qva";
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.contains("MESSAGE BOX [Quorvantis Engine 5.1 by the Quorvantis team]: 'c2.qva' is missing or corrupted."))
      << result.output;
  EXPECT_TRUE(result.hasLine("Be sure to use the files originally provided with the game.")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace

namespace {

// The bundled demo as scripts/run-demo.sh runs it: its archive and machine configuration
// beside the engine, its start script naming the game in the window's title.
TEST(BundledGames, TheDemoRunsItsStartScript) {
  qvtest::EngineRun run = qvtest::demoGameRun();
  bool titled = false;
  run.whileRunning = [&](const std::string& output) {
    if (output.find("Quorvantis has begun.") != std::string::npos)
      titled = titled || qvtest::windowShown(qvtest::sharedDisplay(), "Quorvantis Demo 1.0");
    return titled;
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(titled) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_TRUE(fs::is_directory(result.dataHome / "Quorvantis/QVDemo")) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
