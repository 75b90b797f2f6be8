/*
 * Finds the executable and the data folder from /proc and the environment, and changes the working
 * directory.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv {

std::string executablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts a long path without an error, so a completely full buffer is doubled and read
    // again: 4096, then 8192.
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), size_t(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string userDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A variable set to nothing counts as unset.
  if (dataHome && *dataHome) return dataHome;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share";
  return {};
}

bool changeWorkingDirectory(const std::string& folder) { return chdir(folder.c_str()) == 0; }

}  // namespace qv
