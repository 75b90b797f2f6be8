#include "platform/save_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace qv {
namespace {

int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

int SaveFiles::create(const std::string& path, int& handle) {
  do {
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (handle < 0 && errno == EINTR);
  return handle < 0 ? lastError() : 0;
}

int SaveFiles::write(int handle, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t wrote = ::write(handle, bytes, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // A write that takes nothing without an error would loop for ever: a full disk.
    if (wrote == 0) return ENOSPC;
    bytes += wrote;
    size -= size_t(wrote);
  }
  return 0;
}

int SaveFiles::sync(int handle) { return ::fsync(handle) == 0 ? 0 : lastError(); }

int SaveFiles::close(int handle) {
  // The descriptor is gone after close whatever it reports (EINTR included on Linux):
  // retrying could close a descriptor another thread just opened.
  return ::close(handle) == 0 ? 0 : lastError();
}

int SaveFiles::rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
  switch (renameWithoutReplacing(from, to)) {
    case RenameResult::Moved: return 0;
    case RenameResult::TargetExists: return EEXIST;
    case RenameResult::SourceMissing: return ENOENT;
    case RenameResult::Failed: break;
  }
  return EIO;
}

int SaveFiles::syncFolder(const std::string& folder) {
  int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return lastError();
  int error = ::fsync(handle) == 0 ? 0 : lastError();
  // Some file systems cannot sync a folder at all; their renames are as safe as they get.
  if (error == EINVAL || error == EROFS) error = 0;
  ::close(handle);
  return error;
}

int SaveFiles::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : lastError(); }

int SaveFiles::readAll(const std::string& path, std::string& bytes) {
  bytes.clear();
  int handle;
  do {
    handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return lastError();
  struct stat info;
  if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(size_t(info.st_size));
  char buffer[65536];
  int error = 0;
  for (;;) {
    ssize_t got = ::read(handle, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = lastError();
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, size_t(got));
  }
  ::close(handle);
  return error;
}

SaveFiles& systemSaveFiles() {
  static SaveFiles files;
  return files;
}

std::string saveFileErrorText(int error) { return std::strerror(error); }

}  // namespace qv
