#pragma once
// Folder paths as the game sources and the save folder use them.

#include <string>

namespace qv {

// The empty path becomes "./"; backslashes become "/"; a "/" is appended unless the
// path already ends in one.
std::string normalizeDirPath(const std::string& path);

// True when `path` names an existing directory. With `create`, the missing folders
// along the path are made first; a failure logs a warning "path: reason".
bool ensureDirectory(const std::string& path, bool create);

// The text before the last "/" or "\\", or "." when there is none.
std::string parentFolderOf(const std::string& path);

}  // namespace qv
