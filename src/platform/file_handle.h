#pragma once
// Read-only files read at explicit positions: no shared file offset to move, so one
// handle costs an open and a close, and nothing else.

#include <cstdint>
#include <string>

namespace qv {

// A descriptor, or -1 when the file cannot be opened.
int openReadOnlyFile(const std::string& path);

// Reads up to `count` bytes at `position`; fewer only at the end of the file or on an
// error. Returns the bytes read.
uint64_t readFileAt(int handle, void* buffer, uint64_t count, uint64_t position);

// The file's length in bytes; 0 when it cannot be asked.
uint64_t fileLengthOf(int handle);

void closeFile(int handle);

// A descriptor closed with its last owner: the entries of one archive read through the
// archive's descriptor, each at its own positions, so opening one costs no system call.
struct SharedFile {
  explicit SharedFile(int h) : handle(h) {}
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile() { closeFile(handle); }
  const int handle;
};

}  // namespace qv
