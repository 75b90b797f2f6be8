#include "io/archive_entry_reader.h"

#include <algorithm>
#include <new>

#include "platform/file_handle.h"
#include "resources/archive_format.h"

namespace qv {

void mixArchiveBytes(uint8_t* bytes, uint64_t count, uint64_t position) {
  for (uint64_t i = 0; i < count; ++i) bytes[i] ^= archiveByteTable[(position + i) & 255];
}

ArchiveEntryReader* ArchiveEntryReader::open(const std::string& path, int64_t start, int64_t length) {
  int handle = openReadOnlyFile(path);
  if (handle < 0) return nullptr;
  auto* reader = new (std::nothrow) ArchiveEntryReader(handle, start, length);
  if (!reader) closeFile(handle);
  return reader;
}

ArchiveEntryReader::ArchiveEntryReader(int handle, int64_t start, int64_t length)
    : handle_(handle), start_(start), end_(start + length), position_(start) {
  cachedSize = length;
}

ArchiveEntryReader::~ArchiveEntryReader() { closeFile(handle_); }

uint64_t ArchiveEntryReader::read(void* buffer, uint64_t count) {
  uint64_t remaining = uint64_t(std::max<int64_t>(end_ - position_, 0));
  if (remaining < count) {
    count = remaining;
    endFlag_ = true;
  }
  uint64_t got = readFileAt(handle_, buffer, count, uint64_t(position_));
  // The archive was checked at mount; a file cut short since then reads as ended.
  if (got < count) endFlag_ = true;
  mixArchiveBytes(static_cast<uint8_t*>(buffer), got, uint64_t(position_));
  position_ += int64_t(got);
  return got;
}

void ArchiveEntryReader::seek(int64_t position) {
  endFlag_ = false;
  position_ = position < 0 ? start_ : start_ + std::min(position, cachedSize);
}

void ArchiveEntryReader::skip(int64_t offset) {
  endFlag_ = false;
  position_ = std::clamp(position_ + offset, start_, end_);
}

int64_t ArchiveEntryReader::tell() { return position_ - start_; }
bool ArchiveEntryReader::atEnd() { return endFlag_; }
void ArchiveEntryReader::size() {}

}  // namespace qv
