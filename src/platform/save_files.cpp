#include "platform/save_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files.h"

namespace qv {
namespace {

int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

int SaveFiles::create(const std::string& path, int& handle) {
  do {
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return lastError();
  int locked;
  do {
    locked = ::flock(handle, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = lastError();
    ::close(handle);
    ::unlink(path.c_str());
    handle = -1;
    return error;
  }
  // Another process's sweep can find the file in the moment before the lock and remove
  // it as abandoned (the lock waits for it to finish): the name is gone, and the writer
  // must not write into a file that no rename can reach.
  struct stat info;
  if (::fstat(handle, &info) != 0 || info.st_nlink == 0) {
    ::close(handle);
    handle = -1;
    return EEXIST;
  }
  return 0;
}

int SaveFiles::hold(int handle, int& held) {
  held = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  return held < 0 ? lastError() : 0;
}

void SaveFiles::release(int held) { ::close(held); }

int SaveFiles::removeAbandoned(const std::string& path) {
  int handle;
  do {
    handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return lastError();
  int locked;
  do {
    locked = ::flock(handle, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  int error = 0;
  if (locked != 0) error = errno == EWOULDBLOCK ? EBUSY : lastError();
  // Removed while locked: a writer that made the file a moment ago waits for the lock,
  // then finds its file gone and takes another name.
  else if (::unlink(path.c_str()) != 0) error = lastError();
  ::close(handle);
  return error;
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

int SaveFiles::readable(const std::string& path) {
  int handle;
  do {
    handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return lastError();
  ::close(handle);
  return 0;
}

int SaveFiles::readAll(const std::string& path, std::string& bytes, uint64_t maxBytes, const std::atomic<bool>* stop) {
  bytes.clear();
  int handle;
  do {
    handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return lastError();
  struct stat info;
  int error = 0;
  if (::fstat(handle, &info) != 0) error = lastError();
  else if (!S_ISREG(info.st_mode)) error = saveFileNotRegular;
  if (error != 0) {
    ::close(handle);
    return error;
  }
  // Past the limit only the head is read, and the read still ends as too large.
  const bool tooLarge = uint64_t(info.st_size) > maxBytes;
  const uint64_t limit = tooLarge ? std::min<uint64_t>(saveFileHeadBytes, uint64_t(info.st_size)) : maxBytes;
  // The descriptor and the bytes go with memory that runs out: the caller fails the read
  // and goes on, and must not keep either.
  try {
    bytes.reserve(size_t(std::min<uint64_t>(uint64_t(info.st_size), limit)));
    char buffer[65536];
    for (;;) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        error = ECANCELED;
        break;
      }
      ssize_t got = ::read(handle, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = lastError();
        break;
      }
      if (got == 0) break;
      bytes.append(buffer, size_t(std::min<uint64_t>(uint64_t(got), tooLarge ? limit - bytes.size() : uint64_t(got))));
      if (tooLarge && bytes.size() >= limit) break;
      // A file that grows while it is read is held to the same limit.
      if (bytes.size() > maxBytes) {
        error = saveFileTooLarge;
        break;
      }
    }
  } catch (...) {
    ::close(handle);
    std::string().swap(bytes);
    throw;
  }
  ::close(handle);
  return error == 0 && tooLarge ? saveFileTooLarge : error;
}

int SaveFiles::lock(const std::string& path, int& handle, const std::atomic<bool>* stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(lockPatienceMilliseconds);
  for (;;) {
    do {
      handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) return lastError();
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
      // The holder before us removes the file as it lets go: a lock taken on a file no
      // longer under the name guards nothing, so it is taken again on the new one.
      struct stat held, named;
      if (::fstat(handle, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return 0;
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      const int error = lastError();
      ::close(handle);
      return error;
    }
    ::close(handle);
    handle = -1;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return ECANCELED;
    if (Clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SaveFiles::unlock(const std::string& path, int handle) {
  // Removed while still held, so no other process can take a lock on it and then find
  // it gone from under the name.
  ::unlink(path.c_str());
  ::close(handle);
}

SaveFiles& systemSaveFiles() {
  static SaveFiles& files = [] () -> SaveFiles& {
    ::signal(SIGXFSZ, SIG_IGN);
    static SaveFiles real;
    return real;
  }();
  return files;
}

std::string saveFileErrorText(int error) {
  if (error == saveFileNotRegular) return "not a regular file";
  if (error == saveFileTooLarge) return "larger than any save of the game";
  return std::strerror(error);
}

}  // namespace qv
