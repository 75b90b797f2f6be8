/*
 * Renames without overwriting through Linux's renameat2, with a check and a plain rename as the
 * fallback.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

RenameResult renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::Moved;
  int error = errno;
  if (error == EEXIST) return RenameResult::TargetExists;
  if (error == ENOENT) return RenameResult::SourceMissing;
  // Only these two errors can mean that the flag or the call is unsupported; others end here.
  if (error != EINVAL && error != ENOSYS) return RenameResult::Failed;
  // A file system without the no-replace flag: test, then rename.
  struct stat info;
  // lstat does not follow links, so even a dangling symbolic link counts as taken.
  if (lstat(to.c_str(), &info) == 0) return RenameResult::TargetExists;
  if (rename(from.c_str(), to.c_str()) == 0) return RenameResult::Moved;
  return errno == ENOENT ? RenameResult::SourceMissing : RenameResult::Failed;
}

}  // namespace qv
