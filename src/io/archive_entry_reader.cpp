/*
 * Reads one entry of an archive as a stream of its own, turning positions within the entry into
 * positions in the shared file. Each read fetches the raw bytes and then unmixes them in the
 * caller's buffer.
 */
#include "io/archive_entry_reader.h"

#include <algorithm>
#include <new>

#include "resources/archive_format.h"

namespace qv {

void mixArchiveBytes(uint8_t* bytes, uint64_t count, uint64_t position) {
  // The table index follows the byte's position and wraps at 256, so position 300 uses entry 44
  // and a read can start anywhere.
  for (uint64_t i = 0; i < count; ++i) bytes[i] ^= archiveByteTable[(position + i) & 255];
}

ArchiveEntryReader* ArchiveEntryReader::open(std::shared_ptr<const SharedFile> file, int64_t start, int64_t length) {
  if (!file || file->handle < 0) return nullptr;
  return new (std::nothrow) ArchiveEntryReader(std::move(file), start, length);
}

ArchiveEntryReader::ArchiveEntryReader(std::shared_ptr<const SharedFile> file, int64_t start, int64_t length)
    : PositionedReader(length), file_(std::move(file)), start_(start) {
  cachedSize = length;
}

ArchiveEntryReader::~ArchiveEntryReader() = default;

uint64_t ArchiveEntryReader::readAt(void* buffer, uint64_t count, int64_t position) {
  const uint64_t absolute = uint64_t(start_ + position);
  // The archive was checked at mount; a file cut short since then reads as ended.
  uint64_t got = readFileAt(file_->handle, buffer, count, absolute);
  // Takes the file position, not the entry's, and covers just the bytes that were really read.
  mixArchiveBytes(static_cast<uint8_t*>(buffer), got, absolute);
  return got;
}

void ArchiveEntryReader::seek(int64_t position) {
  endFlag_ = false;
  position_ = std::clamp<int64_t>(position, 0, length_);
}

}  // namespace qv
