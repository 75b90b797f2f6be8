#pragma once
// One entry of a packed game archive, read through a file handle of its own so loader
// threads read entries of one archive in parallel. Every byte delivered is unmixed with
// archiveByteTable by its absolute position in the archive file.

#include <fstream>

#include "io/stream.h"

namespace qv {

class ArchiveEntryReader : public Stream {
 public:
  // `file` is open on the archive; the entry is [start, start + length).
  ArchiveEntryReader(std::ifstream file, int64_t start, int64_t length);
  uint64_t read(void* buffer, uint64_t count) override;
  void seek(int64_t position) override;
  void skip(int64_t offset) override;
  int64_t tell() override;
  bool atEnd() override;
  void size() override;

 private:
  std::ifstream file_;
  int64_t start_;
  int64_t end_;
  bool endFlag_ = false;
};

// XORs `count` bytes lying at absolute archive position `position` with the table.
void mixArchiveBytes(uint8_t* bytes, uint64_t count, uint64_t position);

}  // namespace qv
