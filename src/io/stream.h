#pragma once
// The byte streams every game file and save file passes through: one virtual interface
// with the shared null stream (a failed open), memory readers and writers, whole-file
// readers and the save-folder writer. Archive entries have their own reader
// (io/archive_entry_reader.h).

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qv {

// The base class's own operations are the null behaviour: nothing arrives, nothing is
// taken, positions stay 0 and the end is never reported.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual uint64_t read(void* buffer, uint64_t count);
  virtual uint64_t write(const void* buffer, uint64_t count);
  virtual void seek(int64_t position);
  virtual void skip(int64_t offset);
  virtual int64_t tell();
  virtual bool atEnd();
  virtual ~Stream();
  // Computes the length into cachedSize; callers read cachedSize afterwards.
  virtual void size();

  int64_t cachedSize = 0;   // 0 while not known
  std::string streamName;   // the name it was opened under
  std::string streamPath;   // the file behind it, when there is one
};

// Every open returns this one shared instance when it fails; nobody deletes it.
extern Stream nullStream;

inline bool isNullStream(const Stream* stream) { return stream == nullptr || stream == &nullStream; }

// Deletes a stream unless it is the null stream.
void closeStream(Stream* stream);

// cachedSize, asking size() first while it is 0.
int64_t streamLength(Stream& stream);

// The shape every reader of a known length shares (memory, archive entries): a position
// inside [0, length], reads clipped at the length with the end flag set by a read that
// wanted more, and skips that move like seeks. A reader supplies where a seek lands and
// how bytes at a position arrive.
class PositionedReader : public Stream {
 public:
  uint64_t read(void* buffer, uint64_t count) final;
  void skip(int64_t offset) final { seek(position_ + offset); }
  int64_t tell() final { return position_; }
  bool atEnd() final { return endFlag_; }
  void size() final { cachedSize = length_; }

 protected:
  explicit PositionedReader(int64_t length) : length_(length) {}
  // Delivers up to `count` bytes at `position` (inside the length); fewer mean the bytes
  // behind it are gone.
  virtual uint64_t readAt(void* buffer, uint64_t count, int64_t position) = 0;

  int64_t length_;
  int64_t position_ = 0;
  bool endFlag_ = false;
};

// Reads from a range of memory without copying it. With owns set, the range is an
// array allocation (new uint8_t[]) that the reader deletes. A seek past the end stops at
// the end and reports it; a seek to exactly the end does not.
class MemoryReader : public PositionedReader {
 public:
  MemoryReader(const uint8_t* data, uint64_t length, bool owns);
  ~MemoryReader() override;
  void seek(int64_t position) override;

 private:
  uint64_t readAt(void* buffer, uint64_t count, int64_t position) override;
  const uint8_t* begin_;
  bool ownsMemory_;
};

// A new MemoryReader, or nullStream when it cannot be allocated (the memory then stays
// the caller's).
Stream* openMemoryStream(const uint8_t* data, uint64_t length, bool owns);

// Collects written bytes in memory; the tools build whole files this way before they
// write anything. Writes at the current position, so the bit coding can step back one
// byte and rewrite it.
class MemoryWriter : public Stream {
 public:
  uint64_t write(const void* buffer, uint64_t count) override;
  void seek(int64_t position) override;
  void skip(int64_t offset) override;
  int64_t tell() override;
  void size() override;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

// A whole file of a directory source.
class FileReader : public Stream {
 public:
  explicit FileReader(std::ifstream file);
  uint64_t read(void* buffer, uint64_t count) override;
  void seek(int64_t position) override;
  void skip(int64_t offset) override;
  int64_t tell() override;
  bool atEnd() override;
  void size() override;

 private:
  std::ifstream file_;
  bool endFlag_ = false;
};

// A file in the save folder. A write that the file does not take in full reports the
// bytes it did take (0 once the file has failed), so callers see the failure at once.
class FileWriter : public Stream {
 public:
  explicit FileWriter(std::ofstream file);
  uint64_t write(const void* buffer, uint64_t count) override;
  void seek(int64_t position) override;
  void skip(int64_t offset) override;
  int64_t tell() override;
  // True once writing has failed.
  bool atEnd() override;

 private:
  std::ofstream file_;
};

}  // namespace qv
