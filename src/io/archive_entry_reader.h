#pragma once
// One entry of a packed game archive, read through a file handle of its own so loader
// threads read entries of one archive in parallel. Every byte delivered is unmixed with
// archiveByteTable by its absolute position in the archive file.

#include <string>

#include "io/stream.h"

namespace qv {

class ArchiveEntryReader : public PositionedReader {
 public:
  // The entry [start, start + length) of the archive at `path`, or null when the file
  // cannot be opened.
  static ArchiveEntryReader* open(const std::string& path, int64_t start, int64_t length);
  ~ArchiveEntryReader() override;
  // Clamped to the entry; never reports the end.
  void seek(int64_t position) override;

 private:
  ArchiveEntryReader(int handle, int64_t start, int64_t length);
  uint64_t readAt(void* buffer, uint64_t count, int64_t position) override;

  int handle_;
  int64_t start_;  // absolute, in the archive file
};

// XORs `count` bytes lying at absolute archive position `position` with the table.
void mixArchiveBytes(uint8_t* bytes, uint64_t count, uint64_t position);

}  // namespace qv
