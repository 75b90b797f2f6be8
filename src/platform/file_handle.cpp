/*
 * Thin wrappers over the POSIX file calls that report failure through their return values.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

int openReadOnlyFile(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

uint64_t readFileAt(int handle, void* buffer, uint64_t count, uint64_t position) {
  uint64_t done = 0;
  while (done < count) {
    // pread may give less than asked, so each pass continues after the bytes already read: 60 of
    // 100 leaves 40 at position + 60.
    ssize_t got = ::pread(handle, static_cast<char*>(buffer) + done, count - done, off_t(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
  }
  return done;
}

uint64_t fileLengthOf(int handle) {
  struct stat info {};
  if (::fstat(handle, &info) != 0 || info.st_size < 0) return 0;
  return uint64_t(info.st_size);
}

void closeFile(int handle) {
  if (handle >= 0) ::close(handle);
}

}  // namespace qv
