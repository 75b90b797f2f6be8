#include "support/sdl_display.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"

namespace qvtest {

void useSharedDisplay() {
  static const std::string runtime = [] {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qv-runtime-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return folder.string();
  }();
  setenv("DISPLAY", sharedDisplay().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

}  // namespace qvtest
