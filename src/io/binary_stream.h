#pragma once
// A stream with typed little-endian reads and writes and the bit state that the bit and
// string coding (io/binary_coding.h) shares across calls.

#include <cstdint>
#include <string>

#include "io/stream.h"

namespace qv {

class BinaryStream {
 public:
  BinaryStream() = default;
  explicit BinaryStream(Stream* adopted) { adopt(adopted); }
  BinaryStream(const BinaryStream&) = delete;
  BinaryStream& operator=(const BinaryStream&) = delete;
  virtual ~BinaryStream();

  // Opens `name` through the game sources (input) or the save folder (output).
  virtual bool open(const std::string& name);

  // Deletes the current stream and takes ownership of `adopted` (nullStream when null).
  // The bit state belongs to a stream's positions, so it starts afresh with every stream.
  void adopt(Stream* adopted);
  // Hands the stream to the caller; the holder is left on nullStream.
  Stream* release();

  uint8_t readByte();
  int16_t readInt16();
  int32_t readInt32();
  int64_t readInt64();
  float readFloat();
  double readDouble();
  void writeByte(uint8_t value);
  void writeInt16(int16_t value);
  void writeInt32(int32_t value);
  void writeInt64(int64_t value);
  void writeFloat(float value);
  void writeDouble(double value);

  bool byteSwap = false;
  Stream* stream = &nullStream;
  uint8_t bitByte = 0;
  uint8_t bitMask = 1;
  int64_t bitBytePosition = -2;  // -2: no open bit byte
  // A pass that only measures what it writes: the writers log nothing.
  bool quiet = false;

 private:
  void resetBits();
  template <class T> T readRaw();
  template <class T> void writeRaw(T value);
};

// Opens its stream through openGameFile.
class BinaryInput : public BinaryStream {
 public:
  using BinaryStream::BinaryStream;
  bool open(const std::string& name) override;
};

// Opens its stream through openWritableFile.
class BinaryOutput : public BinaryStream {
 public:
  using BinaryStream::BinaryStream;
  bool open(const std::string& name) override;
};

}  // namespace qv
