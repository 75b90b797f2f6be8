#include "core/game_files_startup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "core/error_box.h"
#include "core/log.h"
#include "core/save_folder.h"
#include "core/version.h"
#include "io/writable_files.h"
#include "resources/game_sources.h"

namespace qv {
namespace {

// The logo game's folder name: it runs when the game's own setup cannot be read.
constexpr const char* logoGameFolder = "QVLogo";

// The save folder becomes the writable directory and the last game source.
bool useSaveFolder(const std::string& folder) { return setWritableDir(folder) && mountGameSource(folder); }

// Without XDG_DATA_HOME and HOME there is no per-user folder, and the saves go beside the
// engine (its folder is the working one by now): a player looking for them, or wondering
// why another account sees them, is told where once.
void noteSaveFolderWithoutHome(const std::string& saveRoot, const std::string& folder) {
  if (!saveRoot.empty()) return;
  std::error_code error;
  const std::filesystem::path where = std::filesystem::absolute(folder, error);
  logWarning("WARNING: Neither XDG_DATA_HOME nor HOME is set: saves go to '" + (error ? folder : where.string()) +
             "', beside the engine.");
}

// What the warning adds to a start-up failure's text: which file, codename or key was
// missing. The failure's text itself stays as it is, as the logo game and its box show it.
std::string bootFailureDetail(bool archiveMounted, const std::string& bootErrorText, const std::string& codename) {
  std::string detail;
  if (!archiveMounted) {
    std::error_code error;
    detail = std::filesystem::exists("arch.qva", error)
                 ? " 'arch.qva' is in the engine's folder but cannot be read: it is damaged or not a game archive."
                 : " 'arch.qva' is not in the engine's folder.";
  } else if (bootErrorText == "Could not open game file(s).") {
    if (!configFileFound())
      detail = " No 'Quorvantis.ini' in the engine's folder names the game (project:codename).";
    else if (codename.empty())
      detail = " 'Quorvantis.ini' names no game: it sets no project:codename.";
    else
      detail = " No archive holds the setup.dat of the codename '" + codename + "' (project:codename in 'Quorvantis.ini').";
  } else if (bootErrorText == "Data corruption.") {
    detail = " The setup.dat of the codename '" + codename + "' is damaged.";
  }
  if (detail.empty() || !configFileFound()) return detail;
  const std::vector<std::string> unknown = unknownConfigKeys();
  if (unknown.empty()) return detail;
  detail += unknown.size() == 1 ? " Unknown key in 'Quorvantis.ini':" : " Unknown keys in 'Quorvantis.ini':";
  for (const std::string& key : unknown) detail += " '" + key + "'";
  detail += " (the keys are project:codename, display:startFullscreen and display:device).";
  // The mark is invisible in the key it joins: say what it is and what to do.
  if (configFileStartsWithByteOrderMark())
    detail += " 'Quorvantis.ini' starts with a byte-order mark; save it without one.";
  return detail;
}

// What the warning adds to "Directory failure.": the folder the saves would go to and why
// it cannot be used, as far as the system says.
std::string saveFolderProblem(const std::string& saveRoot, const std::optional<std::string>& saveFolder,
                              const std::string& codename) {
  if (!saveFolder) {
    if (saveRoot.empty() && codename.empty())
      return " Neither XDG_DATA_HOME nor HOME is set and 'Quorvantis.ini' names no codename (project:codename), so "
             "there is no folder for the saves.";
    return " The codename '" + codename + "' (project:codename in 'Quorvantis.ini') would put the saves outside '" +
           saveRoot + "'.";
  }
  namespace fs = std::filesystem;
  const std::string intro = " The save folder '" + *saveFolder + "' cannot be made: ";
  // The nearest part of the path that is there: a file there is the usual cause (the
  // folder's name taken by a file, or a data folder that is a file).
  std::error_code error;
  for (fs::path at = fs::path(*saveFolder).parent_path(); !at.empty(); at = at.parent_path()) {
    const fs::file_status status = fs::status(at, error);
    // A link whose folder is gone (moved to another disk, unmounted) is there as a name
    // but leads nowhere: "File exists" would send the player looking for a file.
    if (!fs::exists(status) && fs::is_symlink(fs::symlink_status(at, error))) {
      const fs::path target = fs::read_symlink(at, error);
      return intro + "'" + at.string() + "' is a link to '" + target.string() + "', which does not exist.";
    }
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) return intro + "'" + at.string() + "' is a file, not a folder.";
      break;
    }
    if (at == at.parent_path()) break;
  }
  fs::create_directories(*saveFolder, error);
  return intro + (error ? error.message() : std::string("it could not be used as the save folder")) + ".";
}

}  // namespace

void readMachineConfiguration() {
  mountGameSource(".");
  readConfigFile();
  unmountGameSources();
}

std::unique_ptr<GameSetup> mountGameFiles(const std::string& saveRoot, std::string& bootErrorText) {
  const std::string codename = getConfigValue("project:codename");
  // A codename that would lead out of the per-user root (or an empty root and codename,
  // which would make the filesystem root the save folder) gives no save folder.
  const std::optional<std::string> saveFolder = deriveSaveFolder(saveRoot, codename);

  // Without the engine's own archive nothing can run, not even the logo game: the start
  // fails as when no setup can be read, with its box first.
  if (!mountGameSource("c2.qva")) {
    showErrorBox("'c2.qva' is missing or corrupted.\nBe sure to use the files originally provided with the game.",
                 kDefaultCaption);
    return nullptr;
  }
  mountGameSource("archExt.qva");
  mountGameSource("archAux.qva");

  std::unique_ptr<GameSetup> setup;
  const bool archiveMounted = mountGameSource("arch.qva");
  if (!archiveMounted) {
    bootErrorText = "Could not open game file(s).";
  } else if (!saveFolder || !useSaveFolder(*saveFolder)) {
    bootErrorText = "Directory failure.";
  } else {
    noteSaveFolderWithoutHome(saveRoot, *saveFolder);
    setup = readGameSetup(codename, &bootErrorText);
  }
  if (setup) return setup;

  // "Directory failure." stays the failure's text (the logo game and its box show it); the
  // warning names the folder and the reason.
  const std::string detail = archiveMounted && bootErrorText == "Directory failure."
                                 ? saveFolderProblem(saveRoot, saveFolder, codename)
                                 : bootFailureDetail(archiveMounted, bootErrorText, codename);
  logWarning(bootErrorText + detail);
  unmountGameSources();
  mountGameSource("c2.qva");
  mountGameSource("c1.qva");
  useSaveFolder(saveRoot);
  std::string logoErrorText;
  setup = readGameSetup(logoGameFolder, &logoErrorText);
  if (setup) return setup;

  logWarning(logoErrorText);
  showErrorBox("BOOTUP ERRORS:\n" + bootErrorText + "\n'c1.qva' is missing or corrupted.", kDefaultCaption);
  return nullptr;
}

void fillDisplaySettings(DisplaySettings& display, const GameSetup& setup) {
  display.fullScreen = readStartFullscreen(getConfigValue("display:startFullscreen"));
  display.device = getConfigValue("display:device");
  display.resizable = setup.windowResizable;
  display.lockGameSize = setup.gameSizeLocked;
  display.gameWidth = setup.gameWidth;
  display.gameHeight = setup.gameHeight;
  display.windowWidth = setup.windowWidth;
  display.windowHeight = setup.windowHeight;
  display.minWidth = setup.minWidth;
  display.minHeight = setup.minHeight;
  display.maxWidth = setup.maxWidth;
  display.maxHeight = setup.maxHeight;
  display.gameFolder = setup.gameFolder;
}

}  // namespace qv
