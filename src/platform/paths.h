#pragma once
// Where the process lives and where the user's data goes.

#include <string>

namespace qv {

// The executable's full path (links resolved), or empty when it cannot be read.
std::string executablePath();

// The per-user application-data folder: $XDG_DATA_HOME, else $HOME/.local/share;
// empty when neither is set.
std::string userDataFolder();

// Changes the working directory; false on failure.
bool changeWorkingDirectory(const std::string& folder);

}  // namespace qv
