/*
 * Gives a Stream typed reads and writes and owns it from adopt() until release(), the next adopt()
 * or destruction. The stream pointer is put on nullStream rather than null, so calls after a
 * failed open still have an object to work on. Changing the stream also resets the bit state,
 * whose positions mean nothing in another stream.
 */
#include "io/binary_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "io/writable_files.h"
#include "resources/game_sources.h"

// The engine's formats are little-endian and the typed reads copy native integers.
static_assert(std::endian::native == std::endian::little);

namespace qv {
namespace {

template <class T> T swapBytes(T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

BinaryStream::~BinaryStream() { closeStream(stream); }

bool BinaryStream::open(const std::string&) { return false; }

void BinaryStream::resetBits() {
  bitByte = 0;
  bitMask = 1;
  bitBytePosition = -2;
}

void BinaryStream::adopt(Stream* adopted) {
  // Adopting the held stream again must not delete it, and its open bit byte stays valid.
  if (adopted == stream) return;
  closeStream(stream);
  stream = adopted ? adopted : &nullStream;
  resetBits();
}

// The result may be nullStream, so the caller disposes of it with closeStream rather than delete.
Stream* BinaryStream::release() {
  Stream* released = stream;
  stream = &nullStream;
  resetBits();
  return released;
}

bool BinaryInput::open(const std::string& name) {
  adopt(nullptr);
  adopt(openGameFile(name));
  return !isNullStream(stream);
}

bool BinaryOutput::open(const std::string& name) {
  // Closes the old file first, so reopening the same name does not truncate a file this object
  // still holds open.
  adopt(nullptr);
  adopt(openWritableFile(name));
  return !isNullStream(stream);
}

// A short read leaves the missing bytes 0; callers test atEnd().
template <class T> T BinaryStream::readRaw() {
  T value{};
  stream->read(&value, sizeof(T));
  return value;
}

template <class T> void BinaryStream::writeRaw(T value) { stream->write(&value, sizeof(T)); }

uint8_t BinaryStream::readByte() { return readRaw<uint8_t>(); }
int16_t BinaryStream::readInt16() {
  // The swap comes after the whole value is read: with byteSwap, the bytes 01 02 give 0x0102
  // instead of 0x0201.
  int16_t value = readRaw<int16_t>();
  return byteSwap ? swapBytes(value) : value;
}
int32_t BinaryStream::readInt32() {
  int32_t value = readRaw<int32_t>();
  return byteSwap ? swapBytes(value) : value;
}
int64_t BinaryStream::readInt64() {
  int64_t value = readRaw<int64_t>();
  return byteSwap ? swapBytes(value) : value;
}
// byteSwap does not apply to floats and doubles, here or in the writers.
float BinaryStream::readFloat() { return readRaw<float>(); }
double BinaryStream::readDouble() { return readRaw<double>(); }

void BinaryStream::writeByte(uint8_t value) { writeRaw(value); }
void BinaryStream::writeInt16(int16_t value) { writeRaw(byteSwap ? swapBytes(value) : value); }
void BinaryStream::writeInt32(int32_t value) { writeRaw(byteSwap ? swapBytes(value) : value); }
void BinaryStream::writeInt64(int64_t value) { writeRaw(byteSwap ? swapBytes(value) : value); }
void BinaryStream::writeFloat(float value) { writeRaw(value); }
void BinaryStream::writeDouble(double value) { writeRaw(value); }

}  // namespace qv
