#pragma once
// The four codings the engine's file formats are built from: single bits packed into
// bytes from the lowest bit up, strings with a bit-packed length, strings with a 16-bit
// length, and LZ4 blocks behind a small size header.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/binary_stream.h"

namespace qv {

// A bit continues the open bit byte only while the stream stands just past that byte;
// anything else read or written in between makes the next bit start a fresh byte.
void writeBit(BinaryStream& out, bool bit);
bool readBit(BinaryStream& in);

// Length classes 0..63, ..16383, ..4194303, ..1073741823 (6, 14, 22, 30 length bits).
// A text of 2^30 bytes or more is written as one zero byte (it reads back empty).
void writePackedString(BinaryStream& out, std::string_view text);
// The text up to its first zero byte; fewer bytes at the end of the stream.
std::string readPackedString(BinaryStream& in);

// A 16-bit length and the bytes. A longer text is clipped with the warning "Clipping
// string" to its first 65535 bytes, or fewer where that would split a UTF-8 character.
inline constexpr size_t maxString16Bytes = 65535;
void writeString16(BinaryStream& out, std::string_view text);
std::string readString16(BinaryStream& in);

struct DecodedBlock {
  std::unique_ptr<uint8_t[]> data;  // hand to openMemoryStream(data.release(), size, true)
  uint64_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

// A header byte whose (h & mask) >> shift is the number of bytes of the uncompressed
// size that follow; then, when hasCompressedSize, a second header byte and the
// compressed size; then the LZ4 block (otherwise everything left in the stream). An
// empty result on any failure: sizes beyond what LZ4 can hold or what the stream still
// has, a short read, or a block that does not decompress to exactly the stated size.
DecodedBlock readCompressedBlock(BinaryStream& in, uint8_t mask, uint8_t shift, bool hasCompressedSize);

// The writer's side, used by the tools. `otherBits` fills the header bits outside the
// mask. False when the data is too large for LZ4 or its size does not fit the mask.
bool writeCompressedBlock(BinaryStream& out, std::string_view data, uint8_t mask, uint8_t shift,
                          bool hasCompressedSize, uint8_t otherBits = 0);

}  // namespace qv
