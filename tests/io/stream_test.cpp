#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "io/archive_entry_reader.h"
#include "platform/file_handle.h"
#include "io/binary_coding.h"
#include "io/stream.h"
#include "io_test_support.h"
#include "resources/archive_format.h"
#include "support/engine_run.h"

namespace {
namespace fs = std::filesystem;
using qvtest::MemoryInput;

TEST(MemoryReader, ReadSeekSkipAndTheEndFlag) {
  uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  qv::MemoryReader reader(data, sizeof data, false);
  uint8_t buffer[16];
  EXPECT_EQ(reader.read(buffer, 4), 4u);
  EXPECT_EQ(reader.tell(), 4);
  EXPECT_EQ(reader.read(buffer, 10), 6u);
  EXPECT_EQ(buffer[5], 9);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.tell(), 10);
  reader.seek(3);
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.tell(), 3);
  reader.seek(10);  // exactly the end is a position like any other
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.tell(), 10);
  reader.seek(50);
  EXPECT_EQ(reader.tell(), 10);
  EXPECT_TRUE(reader.atEnd());
  reader.skip(-2);
  EXPECT_EQ(reader.tell(), 8);
  EXPECT_FALSE(reader.atEnd());
  // Exactly the remaining bytes do not reach the end; the next byte does.
  EXPECT_EQ(reader.read(buffer, 2), 2u);
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.read(buffer, 1), 0u);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(qv::streamLength(reader), 10);
}

TEST(NullStream, DeliversNothingAndNeverEnds) {
  uint8_t byte = 7;
  EXPECT_EQ(qv::nullStream.read(&byte, 1), 0u);
  EXPECT_EQ(qv::nullStream.write(&byte, 1), 0u);
  EXPECT_EQ(qv::nullStream.tell(), 0);
  EXPECT_FALSE(qv::nullStream.atEnd());
  EXPECT_EQ(qv::streamLength(qv::nullStream), 0);
}

TEST(FileReader, ReadPastTheEndStopsAtTheFileLength) {
  qvtest::TempFolder folder;
  qvtest::writeFile(folder.path() / "f", "abcdef");
  qv::FileReader reader(std::ifstream(folder.path() / "f", std::ios::binary));
  char buffer[16];
  EXPECT_EQ(reader.read(buffer, 2), 2u);
  reader.size();
  EXPECT_EQ(reader.cachedSize, 6);
  EXPECT_EQ(reader.tell(), 2);  // size() does not move the position
  EXPECT_EQ(reader.read(buffer, 10), 4u);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.tell(), 6);
  reader.seek(1);
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 'b');
}

// An entry reader on the archive at `path`. The archive lets go of its descriptor at once:
// the entry keeps it open, as entries outlive an unmounted archive.
std::unique_ptr<qv::ArchiveEntryReader> openEntry(const fs::path& path, int64_t start, int64_t length) {
  auto archive = std::make_shared<const qv::SharedFile>(qv::openReadOnlyFile(path.string()));
  return std::unique_ptr<qv::ArchiveEntryReader>(qv::ArchiveEntryReader::open(std::move(archive), start, length));
}

// An archive file whose entry of 100 bytes starts at 300 and is stored mixed.
class ArchiveEntryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(500, '\0');
    for (int i = 0; i < 100; ++i) bytes[300 + i] = char(i);
    qv::mixArchiveBytes(reinterpret_cast<uint8_t*>(bytes.data()) + 300, 100, 300);
    qvtest::writeFile(folder.path() / "a.qva", bytes);
  }
  std::unique_ptr<qv::ArchiveEntryReader> open() { return openEntry(folder.path() / "a.qva", 300, 100); }
  qvtest::TempFolder folder;
};

TEST_F(ArchiveEntryReaderTest, PositionsStayInsideTheEntry) {
  std::unique_ptr<qv::ArchiveEntryReader> entry = open();
  ASSERT_TRUE(entry);
  qv::ArchiveEntryReader& reader = *entry;
  reader.seek(500);
  EXPECT_EQ(reader.tell(), 100);
  EXPECT_FALSE(reader.atEnd());
  reader.seek(-7);
  EXPECT_EQ(reader.tell(), 0);
  reader.skip(-5);
  EXPECT_EQ(reader.tell(), 0);
  uint8_t buffer[128];
  EXPECT_EQ(reader.read(buffer, 100), 100u);
  EXPECT_FALSE(reader.atEnd());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], i);
  reader.seek(0);
  EXPECT_EQ(reader.read(buffer, 101), 100u);
  EXPECT_TRUE(reader.atEnd());
}

TEST(ArchiveEntryReader, BytesAreUnmixedByTheirAbsolutePosition) {
  // An entry at 250: its byte 8 lies at absolute position 258 and is mixed with table
  // entry 2, whatever the entry's start.
  qvtest::TempFolder folder;
  std::string bytes(300, '\0');
  bytes[258] = char(0x5A ^ qv::archiveByteTable[2]);
  qvtest::writeFile(folder.path() / "a.qva", bytes);
  std::unique_ptr<qv::ArchiveEntryReader> reader = openEntry(folder.path() / "a.qva", 250, 20);
  ASSERT_TRUE(reader);
  reader->seek(8);
  uint8_t byte = 0;
  EXPECT_EQ(reader->read(&byte, 1), 1u);
  EXPECT_EQ(byte, 0x5A);
}

TEST(FileWriter, ReportsAWriteTheFileDoesNotTake) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::ofstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open("/dev/full", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  qv::FileWriter writer(std::move(file));
  char bytes[100] = {};
  EXPECT_EQ(writer.write(bytes, sizeof bytes), 0u);
  EXPECT_TRUE(writer.atEnd());
}

TEST(BinaryStream, LittleEndianTypedValuesAndByteSwap) {
  qvtest::MemoryOutput output;
  output.out.writeInt16(0x0102);
  output.out.writeInt32(0x03040506);
  output.out.writeInt64(0x0708090a0b0c0d0ell);
  output.out.writeFloat(1.0f);
  output.out.byteSwap = true;
  output.out.writeInt16(0x0102);
  EXPECT_EQ(qvtest::toHex(output.text()),
            "02 01 06 05 04 03 0e 0d 0c 0b 0a 09 08 07 00 00 80 3f 01 02");
  MemoryInput input(output.text());
  EXPECT_EQ(input.in.readInt16(), 0x0102);
  EXPECT_EQ(input.in.readInt32(), 0x03040506);
  EXPECT_EQ(input.in.readInt64(), 0x0708090a0b0c0d0ell);
  EXPECT_EQ(input.in.readFloat(), 1.0f);
  input.in.byteSwap = true;
  EXPECT_EQ(input.in.readInt16(), 0x0102);
}

TEST(BinaryStream, ANewStreamStartsWithFreshBitState) {
  // Without the reset, the bit byte of the first stream (position 0) would be taken
  // to continue at position 1 of the second one.
  std::string first = qvtest::hexBytes("01"), second = qvtest::hexBytes("ff 02");
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(first.data()), 1, false));
  EXPECT_TRUE(qv::readBit(in));
  in.adopt(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(second.data()), 2, false));
  in.readByte();
  EXPECT_FALSE(qv::readBit(in));  // bit 0 of 02, not bit 1 of ff
  EXPECT_TRUE(qv::readBit(in));
}

TEST(BinaryInput, OpenOfAMissingNameLeavesTheNullStream) {
  qv::BinaryInput in(new qv::MemoryWriter);
  EXPECT_FALSE(in.open("no such file"));
  EXPECT_EQ(in.stream, &qv::nullStream);
}

}  // namespace
