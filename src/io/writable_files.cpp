#include "io/writable_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/log.h"
#include "io/file_helpers.h"
#include "platform/files.h"
#include "resources/game_sources.h"

namespace qv {
namespace fs = std::filesystem;

bool setWritableDir(const std::string& path) {
  if (!ensureDirectory(path, true)) return false;
  setSaveFolder(normalizeDirPath(path));
  return true;
}

Stream* openWritableFile(const std::string& name) {
  const std::string path = copySaveFolder() + name;
  if (!ensureDirectory(parentFolderOf(path), true)) return &nullStream;

  std::ofstream file;
  // Unbuffered: a write the file does not take fails in that call, not later in a
  // flush that no caller sees. The bit coding steps back a byte for every bit, which
  // flushes any buffer anyway.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  file.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file) {
    std::string reason = errno ? std::strerror(errno) : "cannot be opened for writing";
    logMessage("WARNING", name + ": " + reason, LogLevel::Warning);
    return &nullStream;
  }
  file.seekp(0);
  auto* writer = new (std::nothrow) FileWriter(std::move(file));
  if (!writer) return &nullStream;
  writer->streamName = name;
  writer->streamPath = path;
  return writer;
}

bool deleteFile(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
  if (!error) return true;
  logMessage("ERROR", "Could not delete '" + path + "'", LogLevel::Error);
  return false;
}

bool moveFile(const std::string& fromPath, const std::string& toPath) {
  auto refuse = [&] {
    logMessage("ERROR", "Could not move '" + fromPath + "' to '" + toPath + "'", LogLevel::Error);
    return false;
  };
  std::error_code error;
  if (fs::exists(fs::symlink_status(toPath, error))) return refuse();
  if (!fs::exists(fs::symlink_status(fromPath, error))) return true;
  // The rename itself refuses an existing target, so a file that appears at toPath
  // after the test above is not replaced either.
  RenameResult result = renameWithoutReplacing(fromPath, toPath);
  if (result == RenameResult::Moved) return true;
  // The source went away meanwhile; a missing target folder also reads as "missing".
  if (result == RenameResult::SourceMissing && !fs::exists(fs::symlink_status(fromPath, error))) return true;
  return refuse();
}

bool replaceFile(const std::string& fromPath, const std::string& toPath) {
  std::error_code error;
  fs::rename(fromPath, toPath, error);
  if (!error) return true;
  logMessage("ERROR", "Could not move '" + fromPath + "' to '" + toPath + "'", LogLevel::Error);
  return false;
}

}  // namespace qv
