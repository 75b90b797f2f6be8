#pragma once
// One entry of a packed game archive. Loader threads read entries of one archive in
// parallel: every read names its position, so the entries share the archive's descriptor
// and nothing that moves. Every byte delivered is unmixed with
// archiveByteTable by its absolute position in the archive file.

#include <memory>
#include <string>

#include "io/stream.h"
#include "platform/file_handle.h"

namespace qv {

class ArchiveEntryReader : public PositionedReader {
 public:
  // The entry [start, start + length) of the open archive `file`, which the reader keeps
  // open for as long as it lives; null when out of memory.
  static ArchiveEntryReader* open(std::shared_ptr<const SharedFile> file, int64_t start, int64_t length);
  ~ArchiveEntryReader() override;
  // Clamped to the entry; never reports the end.
  void seek(int64_t position) override;

 private:
  ArchiveEntryReader(std::shared_ptr<const SharedFile> file, int64_t start, int64_t length);
  uint64_t readAt(void* buffer, uint64_t count, int64_t position) override;

  std::shared_ptr<const SharedFile> file_;
  int64_t start_;  // absolute, in the archive file
};

// XORs `count` bytes lying at absolute archive position `position` with the table.
void mixArchiveBytes(uint8_t* bytes, uint64_t count, uint64_t position);

}  // namespace qv
