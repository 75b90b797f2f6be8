#include "io/archive_entry_reader.h"

#include <algorithm>

#include "resources/archive_format.h"

namespace qv {

void mixArchiveBytes(uint8_t* bytes, uint64_t count, uint64_t position) {
  for (uint64_t i = 0; i < count; ++i) bytes[i] ^= archiveByteTable[(position + i) & 255];
}

ArchiveEntryReader::ArchiveEntryReader(std::ifstream file, int64_t start, int64_t length)
    : file_(std::move(file)), start_(start), end_(start + length) {
  cachedSize = length;
  file_.seekg(start_);
}

uint64_t ArchiveEntryReader::read(void* buffer, uint64_t count) {
  int64_t position = int64_t(file_.tellg());
  if (position < 0) return 0;
  uint64_t remaining = uint64_t(std::max<int64_t>(end_ - position, 0));
  if (remaining < count) {
    count = remaining;
    endFlag_ = true;
  }
  file_.read(static_cast<char*>(buffer), std::streamsize(count));
  uint64_t got = uint64_t(file_.gcount());
  if (!file_) {
    // The archive was checked at mount; a file cut short since then reads as ended.
    file_.clear();
    file_.seekg(position + int64_t(got));
    endFlag_ = true;
  }
  mixArchiveBytes(static_cast<uint8_t*>(buffer), got, uint64_t(position));
  return got;
}

void ArchiveEntryReader::seek(int64_t position) {
  endFlag_ = false;
  file_.clear();
  file_.seekg(position < 0 ? start_ : start_ + std::min(position, cachedSize));
}

void ArchiveEntryReader::skip(int64_t offset) {
  endFlag_ = false;
  file_.clear();
  int64_t target = int64_t(file_.tellg()) + offset;
  file_.seekg(std::clamp(target, start_, end_));
}

int64_t ArchiveEntryReader::tell() { return int64_t(file_.tellg()) - start_; }
bool ArchiveEntryReader::atEnd() { return endFlag_; }
void ArchiveEntryReader::size() {}

}  // namespace qv
