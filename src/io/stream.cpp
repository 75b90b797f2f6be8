/*
 * Implements the null stream, the readers and writers over memory and files, and the helpers that
 * close and measure them. PositionedReader does the clipping and end reporting for readers of
 * known length, leaving readAt to fetch bytes, while the file classes lean on the state of their
 * standard streams. In the readers the end flag is raised by a read that wanted more than there
 * was, not by reaching the last byte, and a seek clears it first.
 */
#include "io/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace qv {

Stream nullStream;

uint64_t Stream::read(void*, uint64_t) { return 0; }
uint64_t Stream::write(const void*, uint64_t) { return 0; }
void Stream::seek(int64_t) {}
void Stream::skip(int64_t) {}
int64_t Stream::tell() { return 0; }
// A loop that waits only for atEnd() would not finish on the null stream.
bool Stream::atEnd() { return false; }
Stream::~Stream() = default;
void Stream::size() {}

void closeStream(Stream* stream) {
  if (!isNullStream(stream)) delete stream;
}

int64_t streamLength(Stream& stream) {
  // An empty stream is measured again on each call, as 0 also means not known. A nonzero length is
  // kept, so for a MemoryWriter that has grown since, call size() first.
  if (stream.cachedSize == 0) stream.size();
  return stream.cachedSize;
}

// ---- PositionedReader ----

uint64_t PositionedReader::read(void* buffer, uint64_t count) {
  uint64_t remaining = uint64_t(std::max<int64_t>(length_ - position_, 0));
  // With length 10 and position 8, a read of 2 leaves the flag alone, while a read of 4 delivers 2
  // and sets it.
  if (count > remaining) {
    endFlag_ = true;
    count = remaining;
  }
  uint64_t got = count ? readAt(buffer, count, position_) : 0;
  if (got < count) endFlag_ = true;
  position_ += int64_t(got);
  return got;
}

// ---- MemoryReader ----

MemoryReader::MemoryReader(const uint8_t* data, uint64_t length, bool owns)
    : PositionedReader(int64_t(length)), begin_(data), ownsMemory_(owns) {}

MemoryReader::~MemoryReader() {
  if (ownsMemory_) delete[] begin_;
}

uint64_t MemoryReader::readAt(void* buffer, uint64_t count, int64_t position) {
  // Needs no bounds check, because read() has already clipped count to the length.
  std::memcpy(buffer, begin_ + position, count);
  return count;
}

void MemoryReader::seek(int64_t position) {
  endFlag_ = false;
  // Positions before the start are clamped to it; nothing reads there.
  if (position < 0) position = 0;
  if (position > length_) {
    position_ = length_;
    endFlag_ = true;
  } else {
    position_ = position;
  }
}

Stream* openMemoryStream(const uint8_t* data, uint64_t length, bool owns) {
  Stream* reader = new (std::nothrow) MemoryReader(data, length, owns);
  return reader ? reader : &nullStream;
}

// ---- MemoryWriter ----

uint64_t MemoryWriter::write(const void* buffer, uint64_t count) {
  // An empty write must not grow the buffer, even when the position lies past its end.
  if (count == 0) return 0;
  uint64_t endPosition = uint64_t(position_) + count;
  // resize fills a gap with zeros: with 4 bytes held and position 6, writing 2 gives 8 bytes, of
  // which bytes 4 and 5 are 0.
  if (endPosition > bytes_.size()) bytes_.resize(endPosition);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = int64_t(endPosition);
  return count;
}

void MemoryWriter::seek(int64_t position) { position_ = std::max<int64_t>(position, 0); }
void MemoryWriter::skip(int64_t offset) { seek(position_ + offset); }
int64_t MemoryWriter::tell() { return position_; }
void MemoryWriter::size() { cachedSize = int64_t(bytes_.size()); }

// ---- FileReader ----

FileReader::FileReader(std::ifstream file) : file_(std::move(file)) {}

uint64_t FileReader::read(void* buffer, uint64_t count) {
  const uint64_t largest = uint64_t(std::numeric_limits<std::streamsize>::max());
  file_.read(static_cast<char*>(buffer), std::streamsize(std::min(count, largest)));
  uint64_t got = uint64_t(file_.gcount());
  // A short read leaves the stream failed, and tellg() would then give -1. Clearing it and moving
  // to the end keeps tell() usable, with the end remembered in endFlag_.
  if (!file_) {
    file_.clear();
    file_.seekg(0, std::ios::end);
    endFlag_ = true;
  }
  return got;
}

void FileReader::seek(int64_t position) {
  endFlag_ = false;
  // seekg does nothing on a failed stream, so the state is cleared first.
  file_.clear();
  file_.seekg(position, std::ios::beg);
}

void FileReader::skip(int64_t offset) {
  endFlag_ = false;
  file_.clear();
  file_.seekg(offset, std::ios::cur);
}

int64_t FileReader::tell() { return int64_t(file_.tellg()); }
bool FileReader::atEnd() { return endFlag_; }

// Measures by moving to the end and back, leaving the read position and endFlag_ as they were.
void FileReader::size() {
  std::streampos here = file_.tellg();
  file_.seekg(0, std::ios::end);
  std::streampos length = file_.tellg();
  file_.clear();
  file_.seekg(here);
  // A failed tellg() gives -1, stored as 0 for not known.
  cachedSize = length < 0 ? 0 : int64_t(length);
}

// ---- FileWriter ----

FileWriter::FileWriter(std::ofstream file) : file_(std::move(file)) {}

uint64_t FileWriter::write(const void* buffer, uint64_t count) {
  // Nothing in this class clears the error state, so after one failure each later write returns 0.
  if (!file_) return 0;
  const uint64_t largest = uint64_t(std::numeric_limits<std::streamsize>::max());
  std::streampos before = file_.tellp();
  file_.write(static_cast<const char*>(buffer), std::streamsize(std::min(count, largest)));
  if (file_) return count;
  // The stream cannot say how much reached the file; what it did not confirm did not.
  std::streampos after = file_.tellp();
  return (before >= 0 && after > before) ? uint64_t(after - before) : 0;
}

void FileWriter::seek(int64_t position) { file_.seekp(position, std::ios::beg); }
void FileWriter::skip(int64_t offset) { file_.seekp(offset, std::ios::cur); }
int64_t FileWriter::tell() { return int64_t(file_.tellp()); }
bool FileWriter::atEnd() { return file_.bad() || file_.fail() || file_.eof(); }

}  // namespace qv
