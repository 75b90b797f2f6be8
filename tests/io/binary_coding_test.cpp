/*
 * Pins the exact bytes that qv's bit, string and compressed-block writers produce, and checks that
 * the readers take them back. Written bytes from a MemoryOutput are compared with literal hex
 * before a MemoryInput reads them, so a change made alike in writer and reader still fails here.
 * Other tests hand the readers bytes made by hand, cut short or announcing too much. Bits go
 * lowest first into a byte the stream keeps open, so the order of calls shapes the result and
 * reads must follow the order of the writes.
 */
#include <gtest/gtest.h>

#include <lz4.h>

#include <string>
#include <vector>

#include "io/binary_coding.h"
#include "io_test_support.h"

namespace {
using qvtest::hexBytes;
using qvtest::MemoryInput;
using qvtest::MemoryOutput;
using qvtest::toHex;

TEST(BitCoding, BitsShareBytesUntilSomethingElseIsWritten) {
  MemoryOutput output;
  qv::writeBit(output.out, true);
  qv::writeBit(output.out, false);
  qv::writeBit(output.out, true);
  // The three bits so far make 0b101 = 05. A whole byte closes that bit byte, so the next bit
  // starts a third byte instead of becoming bit 3 of the first.
  output.out.writeByte(0xFF);
  qv::writeBit(output.out, true);
  EXPECT_EQ(toHex(output.text()), "05 ff 01");

  MemoryInput input(output.text());
  EXPECT_TRUE(qv::readBit(input.in));
  EXPECT_FALSE(qv::readBit(input.in));
  EXPECT_TRUE(qv::readBit(input.in));
  EXPECT_EQ(input.in.readByte(), 0xFF);
  EXPECT_TRUE(qv::readBit(input.in));
}

TEST(BitCoding, NineBitsFillOneByteAndStartTheNext) {
  MemoryOutput output;
  for (int i = 0; i < 9; ++i) qv::writeBit(output.out, true);
  // The ninth bit is bit 0 of a new byte, whose unused bits stay 0.
  EXPECT_EQ(toHex(output.text()), "ff 01");
}

struct PackedCase {
  size_t length;
  std::string header;  // the bytes before the text
};

// Bits 2 and 6 of the first header byte say how many more follow: bit 2 adds one, bit 6 adds two.
// The other six bits hold the low bits of the length and the extra bytes the rest, giving 6, 14,
// 22 or 30 bits; the cases sit on both sides of each limit. For 100, 8c has bit 2 set, its six
// length bits give 36, and 01 adds 64.
TEST(PackedString, LengthClassesOnAFreshStream) {
  const std::vector<PackedCase> cases = {
      {0, "00"}, {3, "03"}, {63, "bb"}, {64, "04 01"}, {100, "8c 01"}, {16383, "bf ff"},
      {16384, "40 00 01"}, {4194303, "fb ff ff"}, {4194304, "44 00 00 01"},
  };
  for (const PackedCase& c : cases) {
    std::string text(c.length, 'x');
    MemoryOutput output;
    qv::writePackedString(output.out, text);
    EXPECT_EQ(output.text(), hexBytes(c.header) + text) << c.length;
    MemoryInput input(output.text());
    EXPECT_EQ(qv::readPackedString(input.in), text) << c.length;
    // A read of exactly the remaining bytes does not set the end flag, so a set flag would mean
    // the reader asked for more than header and text.
    EXPECT_FALSE(input.in.stream->atEnd()) << c.length;
  }
  MemoryOutput abc;
  qv::writePackedString(abc.out, "abc");
  EXPECT_EQ(toHex(abc.text()), "03 61 62 63");
}

TEST(PackedString, HeaderContinuesAnOpenBitByte) {
  MemoryOutput output;
  qv::writeBit(output.out, true);
  qv::writePackedString(output.out, "abc");
  // The header's eight bits follow the open bit: 1, then 1 1 and zeros, spill into a second byte
  // as 07 00. The text itself starts on a whole byte.
  EXPECT_EQ(toHex(output.text()), "07 00 61 62 63");
  MemoryInput input(output.text());
  EXPECT_TRUE(qv::readBit(input.in));
  EXPECT_EQ(qv::readPackedString(input.in), "abc");
}

TEST(Strings, AZeroByteCutsTheTextAndTheEndGivesWhatArrived) {
  MemoryInput packed(hexBytes("03 61 00 62"));
  // The header announces three bytes, but the text ends before the 00.
  EXPECT_EQ(qv::readPackedString(packed.in), "a");
  MemoryInput string16(hexBytes("03 00 61 00 62"));
  EXPECT_EQ(qv::readString16(string16.in), "a");
  // A length far beyond the stream: the bytes that are there, no huge allocation.
  MemoryInput shortPacked(hexBytes("ff ff ff ff 61 62"));
  EXPECT_EQ(qv::readPackedString(shortPacked.in), "ab");
  // The flag is set because fewer bytes arrived than the header announced.
  EXPECT_TRUE(shortPacked.in.stream->atEnd());
}

TEST(String16, LengthThenBytesAndClipping) {
  MemoryOutput output;
  qv::writeString16(output.out, "hi");
  EXPECT_EQ(toHex(output.text()), "02 00 68 69");
  // Only the two length bytes left: the empty text.
  MemoryInput onlyLength(hexBytes("05 00"));
  EXPECT_EQ(qv::readString16(onlyLength.in), "");

  qvtest::LogCapture log;
  MemoryOutput longOne;
  qv::writeString16(longOne.out, std::string(70000, 'z'));
  // The two length bytes count bytes and hold at most 65,535, so the rest of the 70,000 is dropped
  // with a warning.
  EXPECT_EQ(longOne.text().size(), 2u + 65535u);
  EXPECT_EQ(toHex(longOne.text().substr(0, 2)), "ff ff");
  EXPECT_EQ(log.text(), "WARNING: Clipping string\n");
  // A cut inside a character moves back to its start: 65,535 bytes of two-byte
  // characters would end in half of one.
  std::string accents;
  for (int i = 0; i < 35000; ++i) accents += "\xc3\xa9";
  MemoryOutput accented;
  qv::writeString16(accented.out, accents);
  // 65,535 is odd, so the cut falls back to 65,534 = fffe, stored low byte first.
  EXPECT_EQ(accented.text(), "\xfe\xff" + accents.substr(0, 65534));
}

// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string compressedBlock(const std::string& data, uint8_t mask, uint8_t shift, bool withSize) {
  MemoryOutput output;
  EXPECT_TRUE(qv::writeCompressedBlock(output.out, data, mask, shift, withSize));
  return output.text();
}

TEST(CompressedBlock, HeadersOfEachCaller) {
  struct Case {
    uint8_t mask, shift;
    bool withSize;
  };
  const std::string data(300, 'q');  // 300 = 2c 01: two size bytes
  for (const Case& c : std::vector<Case>{{0xE0, 5, false}, {0xE0, 5, true}, {0x1C, 2, false},
                                         {0x70, 4, false}, {0x38, 3, false}}) {
    std::string block = compressedBlock(data, c.mask, c.shift, c.withSize);
    // The header byte holds the number of size bytes, moved up by the shift: 2 << 5 = 0x40, 2 << 2
    // = 0x08. The bits outside the mask are written as 0.
    EXPECT_EQ(uint8_t(block[0]), uint8_t(2 << c.shift));
    EXPECT_EQ(toHex(block.substr(1, 2)), "2c 01");
    MemoryInput input(block);
    qv::DecodedBlock decoded = qv::readCompressedBlock(input.in, c.mask, c.shift, c.withSize);
    // ASSERT, as the next line reads through the decoded pointer.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.data.get()), decoded.size), data);
  }
  // Mask 0x70, shift 4: the header byte 0x25 announces two size bytes; the other bits
  // are not the reader's.
  std::string block = compressedBlock(data, 0x70, 4, false);
  // 0x25 & 0x70 = 0x20, and 0x20 >> 4 = 2; bits 0 and 2 must not disturb the count.
  block[0] = char(0x25);
  MemoryInput input(block);
  EXPECT_TRUE(qv::readCompressedBlock(input.in, 0x70, 4, false));
}

TEST(CompressedBlock, RefusesSizesThatCannotBeTrue) {
  const std::string data = "hello hello hello hello";
  std::string good = compressedBlock(data, 0xE0, 5, true);
  const size_t compressedLength = good.size() - 3;  // header, 1 size byte, header, 1 size byte
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto withHeader = [&](const std::string& header) { return hexBytes(header) + good.substr(4); };
  const std::vector<Case> cases = {
      {"one byte fewer than stated", withHeader("20 18 20") + std::string(1, char(compressedLength))},
      {"four gigabytes stated", hexBytes("80 00 00 00 00 01 20") + std::string(1, char(compressedLength)) + good.substr(4)},
      {"more compressed bytes than remain", withHeader("20 17 20 ff")},
      {"more than 255 bytes out per byte in", withHeader("60 ff ff 01 20") + std::string(1, char(compressedLength))},
      {"cut short", good.substr(0, good.size() - 2)},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) {
    MemoryInput input(c.bytes);
    EXPECT_FALSE(qv::readCompressedBlock(input.in, 0xE0, 5, true)) << c.what;
  }
  // A header of mask 0xF0 announcing 15 size bytes is refused before it is read.
  MemoryInput fifteen(hexBytes("f0") + std::string(20, '\xff'));
  // 0xf0 >> 4 = 15. Twenty bytes follow, so the size bytes are there to be read and the refusal
  // comes from the count itself.
  EXPECT_FALSE(qv::readCompressedBlock(fifteen.in, 0xF0, 4, false));
  MemoryInput fine(good);
  // The unaltered block still decodes with the same mask and shift.
  EXPECT_TRUE(qv::readCompressedBlock(fine.in, 0xE0, 5, true));
}

}  // namespace
