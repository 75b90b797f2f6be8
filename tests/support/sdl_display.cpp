#include "support/sdl_display.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"

namespace qvtest {

void useSharedDisplay() {
  // A folder of the test process's, removed as it exits (and, were it killed, by a later test).
  static const TempFolder folder;
  static const std::string runtime = [] {
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return folder.path().string();
  }();
  setenv("DISPLAY", sharedDisplay().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

}  // namespace qvtest
