/*
 * Packs bits, strings and LZ4 blocks into a BinaryStream and reads them back, each writer having a
 * reader for the same layout. Packed strings spell their length through writeBit and readBit,
 * whose open byte lives in the BinaryStream, so both sides must make the same calls in the same
 * order. Both string readers end in readCutAtZero, which bounds a claimed length by what the
 * stream holds. The two block functions share the size header helpers and need the same mask,
 * shift and hasCompressedSize on both sides.
 */
#include "io/binary_coding.h"

#include <lz4.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/log.h"
#include "text/text_utf8.h"

namespace qv {
namespace {

// Strings are read in pieces of at most this many bytes, so a corrupt length costs
// what the stream really holds, not an allocation of the length it claims.
constexpr uint64_t stringReadPiece = 16 * 1024;

// Recurses one level at most, since the inner call asks for exactly what is left. A stream length
// of 0 skips the clamp, and the loop then stops at the first short read.
std::string readCutAtZero(BinaryStream& in, uint64_t length) {
  // A stream that knows its length cannot deliver more than what is left of it.
  int64_t total = streamLength(*in.stream);
  if (total > 0) {
    int64_t left = total - in.stream->tell();
    uint64_t available = left > 0 ? uint64_t(left) : 0;
    if (length > available) {
      std::string text = readCutAtZero(in, available);
      // Ask for the rest too, so the stream records that it ran out.
      char probe;
      in.stream->read(&probe, 1);
      return text;
    }
  }
  std::string text;
  while (length > 0) {
    // A length of 40000 is read as 16384, 16384 and 7232 bytes.
    uint64_t piece = std::min(length, stringReadPiece);
    size_t before = text.size();
    text.resize(before + piece);
    uint64_t got = in.stream->read(text.data() + before, piece);
    text.resize(before + got);
    if (got < piece) break;
    length -= piece;
  }
  // The cut comes after the whole length is consumed, so the stream stands behind the string even
  // when a zero byte comes early.
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// The number of bytes that hold `value` (0 for 0).
unsigned sizeByteCount(uint64_t value) {
  unsigned count = 0;
  while (value) {
    ++count;
    value >>= 8;
  }
  return count;
}

// The byte count must lie inside the mask once shifted. With mask 3 and shift 0, a size of
// 16777215 takes 3 bytes and fits, while 16777216 takes 4 and does not.
bool sizeFitsHeader(uint64_t value, uint8_t mask, uint8_t shift) {
  return ((uint32_t(sizeByteCount(value)) << shift) & ~uint32_t(mask)) == 0;
}

// Callers check sizeFitsHeader first, because the count is not masked here. With mask 0xF0, shift
// 4 and no other bits, 300 is written as 0x20, 0x2C, 0x01.
void writeSizeHeader(BinaryStream& out, uint64_t value, uint8_t mask, uint8_t shift, uint8_t otherBits) {
  unsigned count = sizeByteCount(value);
  out.writeByte(uint8_t((count << shift) | (otherBits & ~mask)));
  for (unsigned k = 0; k < count; ++k) out.writeByte(uint8_t(value >> (8 * k)));
}

// The number of size bytes a header byte announces, or -1 when it announces more than
// a 64-bit size can hold.
int readSizeHeader(BinaryStream& in, uint8_t mask, uint8_t shift, uint64_t& value) {
  uint8_t header = in.readByte();
  unsigned count = unsigned((header & mask) & 255) >> shift;
  if (count > 8) return -1;
  value = 0;
  for (unsigned k = 0; k < count; ++k) value |= uint64_t(in.readByte()) << (8 * k);
  return int(count);
}

}  // namespace

// The byte is written out again after each bit, so no flush is needed. The bits 1, 0, 1 from
// position 10 store 0x01, 0x01 and then 0x05 there, leaving the stream at 11 each time.
void writeBit(BinaryStream& out, bool bit) {
  int64_t position = out.stream->tell();
  if (position == out.bitBytePosition + 1) {
    out.stream->skip(-1);
    out.bitMask = uint8_t(out.bitMask << 1);
    if (bit) out.bitByte |= out.bitMask;
    // The byte is full. Left open, the next shift would turn the mask into 0 and lose that bit.
    if (out.bitMask == 128) out.bitBytePosition = -2;
  } else {
    out.bitByte = bit ? 1 : 0;
    out.bitMask = 1;
    out.bitBytePosition = position;
  }
  out.stream->write(&out.bitByte, 1);
}

bool readBit(BinaryStream& in) {
  int64_t position = in.stream->tell();
  if (position == in.bitBytePosition + 1) {
    in.stream->skip(-1);
    in.bitMask = uint8_t(in.bitMask << 1);
  } else {
    in.bitMask = 1;
    in.bitBytePosition = position;
  }
  in.stream->read(&in.bitByte, 1);
  if (in.bitMask == 128) in.bitBytePosition = -2;
  return (in.bitByte & in.bitMask) != 0;
}

// The first eight bits are length bits 0 and 1, w1, bits 2 to 4, w2, bit 5; higher length bits
// follow. A length of 100 sets w1 and, on a fresh byte, gives 0x8C, 0x01. The total is a multiple
// of eight, so a length begun on a fresh byte also ends on a full one.
void writePackedString(BinaryStream& out, std::string_view text) {
  uint32_t length = uint32_t(text.size());
  if (length >= (1u << 30)) {
    out.writeByte(0);
    return;
  }
  unsigned w1 = 0, w2 = 0;
  // w1 adds 8 length bits and w2 adds 16, so 16384, which needs bit 14, takes w2 alone for 22
  // bits.
  if (length >= 4194304) w1 = w2 = 1;
  else if (length >= 16384) w2 = 1;
  else if (length >= 64) w1 = 1;
  auto lengthBit = [&](unsigned i) { return ((length >> i) & 1) != 0; };
  writeBit(out, lengthBit(0));
  writeBit(out, lengthBit(1));
  writeBit(out, w1);
  writeBit(out, lengthBit(2));
  writeBit(out, lengthBit(3));
  writeBit(out, lengthBit(4));
  writeBit(out, w2);
  writeBit(out, lengthBit(5));
  unsigned further = 8 * (w1 + 2 * w2);
  for (unsigned i = 0; i < further; ++i) writeBit(out, lengthBit(6 + i));
  out.stream->write(text.data(), length);
}

std::string readPackedString(BinaryStream& in) {
  // Variables in one declaration are initialised from left to right, so the bits are read in the
  // order writePackedString wrote them.
  bool l0 = readBit(in), l1 = readBit(in), w1 = readBit(in), l2 = readBit(in);
  bool l3 = readBit(in), l4 = readBit(in), w2 = readBit(in), l5 = readBit(in);
  uint32_t length = uint32_t(l0) | uint32_t(l1) << 1 | uint32_t(l2) << 2 | uint32_t(l3) << 3 |
                    uint32_t(l4) << 4 | uint32_t(l5) << 5;
  unsigned further = 8 * (unsigned(w1) + 2 * unsigned(w2));
  for (unsigned i = 0; i < further; ++i)
    if (readBit(in)) length |= 1u << (6 + i);
  return readCutAtZero(in, length);
}

void writeString16(BinaryStream& out, std::string_view text) {
  if (text.size() > maxString16Bytes) {
    if (!out.quiet) logMessage("WARNING", "Clipping string", LogLevel::Warning);
    text = text.substr(0, utf8CutPoint(text, maxString16Bytes));
  }
  out.writeInt16(int16_t(uint16_t(text.size())));
  out.stream->write(text.data(), text.size());
}

std::string readString16(BinaryStream& in) {
  // Undoes the sign: a length of 65535 travels as the int16_t -1.
  uint16_t length = uint16_t(in.readInt16());
  if (in.stream->atEnd()) return {};
  return readCutAtZero(in, length);
}

DecodedBlock readCompressedBlock(BinaryStream& in, uint8_t mask, uint8_t shift, bool hasCompressedSize) {
  uint64_t uncompressed = 0;
  if (readSizeHeader(in, mask, shift, uncompressed) < 0) return {};
  uint64_t compressed = 0;
  if (hasCompressedSize) {
    if (readSizeHeader(in, mask, shift, compressed) < 0) return {};
  } else {
    // Without a stored size the block runs to the end of the stream, so nothing may follow it
    // there. A stream with nothing left gives 0, which is refused below.
    int64_t left = streamLength(*in.stream) - in.stream->tell();
    if (left < 0) return {};
    compressed = uint64_t(left);
  }
  if (in.stream->atEnd()) return {};
  // Every size is checked before anything is allocated: LZ4 takes 32-bit sizes, no
  // block decompresses to more than 255 bytes per compressed byte, and the compressed
  // bytes must still be there.
  if (uncompressed > uint64_t(LZ4_MAX_INPUT_SIZE)) return {};
  if (compressed == 0 || compressed > uint64_t(LZ4_compressBound(LZ4_MAX_INPUT_SIZE))) return {};
  if (uncompressed > compressed * 255) return {};
  int64_t available = streamLength(*in.stream) - in.stream->tell();
  if (available < 0 || compressed > uint64_t(available)) return {};

  // A stated size of 0 still gets an array, so an empty block that decodes tests true and differs
  // from a failure.
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[std::max<uint64_t>(uncompressed, 1)]);
  if (!output) return {};
  std::unique_ptr<char[]> source(new (std::nothrow) char[compressed]);
  if (!source) return {};
  if (in.stream->read(source.get(), compressed) != compressed) return {};
  // The limits checked above keep both sizes within int, so the casts lose nothing.
  int result = LZ4_decompress_safe(source.get(), reinterpret_cast<char*>(output.get()), int(compressed),
                                   int(uncompressed));
  if (result < 0 || uint64_t(result) != uncompressed) return {};
  return DecodedBlock{std::move(output), uncompressed};
}

bool writeCompressedBlock(BinaryStream& out, std::string_view data, uint8_t mask, uint8_t shift,
                          bool hasCompressedSize, uint8_t otherBits) {
  if (data.size() > size_t(LZ4_MAX_INPUT_SIZE)) return false;
  int bound = LZ4_compressBound(int(data.size()));
  std::vector<char> compressed(size_t(std::max(bound, 1)));
  int length = LZ4_compress_default(data.data(), compressed.data(), int(data.size()), bound);
  if (length <= 0) return false;
  // Both sizes are tested before the first header byte goes out, so a false result leaves the
  // stream untouched.
  if (!sizeFitsHeader(data.size(), mask, shift)) return false;
  if (hasCompressedSize && !sizeFitsHeader(uint64_t(length), mask, shift)) return false;
  writeSizeHeader(out, data.size(), mask, shift, otherBits);
  if (hasCompressedSize) writeSizeHeader(out, uint64_t(length), mask, shift, otherBits);
  out.stream->write(compressed.data(), uint64_t(length));
  return true;
}

}  // namespace qv
