#include "io/file_helpers.h"

#include <filesystem>
#include <system_error>

#include "core/log.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Makes one folder. "Already there" and "not allowed to look" are not worth a warning:
// the walk meets both on every path into a folder the user owns.
bool makeFolder(const std::string& path, bool warnAlways) {
  std::error_code error;
  fs::create_directory(path, error);
  if (!error) return true;
  if (!warnAlways && (error == std::errc::file_exists || error == std::errc::permission_denied))
    return false;
  std::error_code ignored;
  if (warnAlways && error == std::errc::file_exists && fs::is_directory(path, ignored)) return true;
  // A link whose folder is gone takes the name, and "File exists" would not say so.
  if (error == std::errc::file_exists && fs::is_symlink(fs::symlink_status(path, ignored))) {
    logMessage("WARNING", path + ": a link to '" + fs::read_symlink(path, ignored).string() + "', which does not exist",
               LogLevel::Warning);
    return false;
  }
  logMessage("WARNING", path + ": " + error.message(), LogLevel::Warning);
  return false;
}

}  // namespace

std::string normalizeDirPath(const std::string& path) {
  if (path.empty()) return "./";
  std::string result = path;
  for (char& c : result)
    if (c == '\\') c = '/';
  if (result.back() != '/') result += '/';
  return result;
}

std::string parentFolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

bool ensureDirectory(const std::string& original, bool create) {
  std::string path = original;
  if (!path.empty() && isSeparator(path.back())) path.pop_back();
  if (path.empty()) path = original.empty() ? "." : original.substr(0, 1);

  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (fs::exists(status)) return fs::is_directory(status);
  if (!create) return false;

  for (size_t i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    // An absolute path's leading separator (and a doubled one) gives an empty or
    // repeated prefix that is not a folder to make.
    if (i == 0 || isSeparator(path[i - 1])) continue;
    makeFolder(path.substr(0, i), false);
  }
  return makeFolder(path, true);
}

}  // namespace qv
