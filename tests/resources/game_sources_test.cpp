/*
 * Exercises mounting archives and folders as game sources and opening files through them. Archives
 * mostly come from the qvpack tool, are mounted and then read back whole with readGameFile.
 * Damaged ones are made by editing the bytes of a good archive, and the largest is built in
 * memory. Mounted sources belong to the whole process and are asked in mounting order, so a test
 * that tries another order unmounts first, and teardown unmounts whatever remains.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/binary_stream.h"
#include "io/io_test_support.h"
#include "resources/archive_format.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

// Reads the whole of a game file, or reports it missing.
std::string readGameFile(const std::string& name, bool& found) {
  // A miss is reported by a null stream object, recognised with isNullStream, and it is closed
  // like a real one.
  qv::Stream* stream = qv::openGameFile(name);
  found = !qv::isNullStream(stream);
  std::string bytes;
  if (found) {
    bytes.resize(size_t(qv::streamLength(*stream)));
    // The second resize trims the text to what was actually read, so a short read shows up as a
    // different length and not as trailing zeros.
    bytes.resize(stream->read(bytes.data(), bytes.size()));
  }
  qv::closeStream(stream);
  return bytes;
}

// How many of the process's descriptors are open on `file`.
int descriptorsOn(const fs::path& file) {
  // The links under /proc/self/fd hold resolved paths, so a temporary folder reached through a
  // symbolic link would not match without this.
  const fs::path wanted = fs::canonical(file);
  int count = 0;
  // With an error code, a descriptor that vanishes during the walk is skipped instead of throwing.
  // Where /proc does not exist, the loop does not run and the count is 0.
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error))
    if (fs::read_symlink(entry.path(), error) == wanted) ++count;
  return count;
}

class GameSourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { qv::unmountGameSources(); }

  // Packs `files` (name -> contents) with `qvpack archive` into `archiveName`.
  fs::path pack(const std::vector<std::pair<std::string, std::string>>& files, const std::string& archiveName = "a.qva") {
    const fs::path source = folder.path() / ("src-" + archiveName);
    // Needed for an empty `files`, where no writeFile call would create the folder that qvpack is
    // to read.
    fs::create_directories(source);
    for (const auto& [name, contents] : files) qvtest::writeFile(source / name, contents);
    const fs::path out = folder.path() / archiveName;
    qvtest::PackResult result = qvtest::runPack({"archive", out.string(), source.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return out;
  }

  // Expects the mount to fail and returns what it logged, which is empty for a silent failure.
  std::string mountFailure(const fs::path& archive) {
    qvtest::LogCapture log;
    EXPECT_FALSE(qv::mountGameSource(archive.string()));
    return log.text();
  }

  qvtest::TempFolder folder;
};

TEST_F(GameSourcesTest, ArchiveAnswersToItsDecimalKeys) {
  // The names are the decimal keys themselves. 18446744073709551615 is the largest 64-bit value,
  // and "7" checks that an empty entry is found, unlike a missing one.
  fs::path archive = pack({{"123", "one two three"}, {"18446744073709551615", "largest"}, {"7", ""}});
  ASSERT_TRUE(qv::mountGameSource(archive.string()));
  bool found = false;
  EXPECT_EQ(readGameFile("123", found), "one two three");
  EXPECT_TRUE(found);
  EXPECT_EQ(readGameFile("18446744073709551615", found), "largest");
  EXPECT_EQ(readGameFile("7", found), "");
  EXPECT_TRUE(found);
  // A leading zero, a letter, a number of 21 digits (key 0) and the empty key: no answer.
  for (const char* name : {"0123", "12a", "123456789012345678901", "0", ""}) {
    readGameFile(name, found);
    EXPECT_FALSE(found) << name;
  }
}

// The directory is read through the descriptor the entries read through: one open per
// archive, held while it is mounted, and none left once it is unmounted.
TEST_F(GameSourcesTest, MountedArchiveHoldsOneDescriptor) {
  const fs::path archive = pack({{"123", "one two three"}});
  ASSERT_EQ(descriptorsOn(archive), 0);
  ASSERT_TRUE(qv::mountGameSource(archive.string()));
  EXPECT_EQ(descriptorsOn(archive), 1);
  qv::Stream* entry = qv::openGameFile("123");
  ASSERT_FALSE(qv::isNullStream(entry));
  EXPECT_EQ(descriptorsOn(archive), 1);
  char bytes[3] = {};
  EXPECT_EQ(entry->read(bytes, sizeof bytes), sizeof bytes);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "one");
  qv::closeStream(entry);
  qv::unmountGameSources();
  EXPECT_EQ(descriptorsOn(archive), 0);
}

TEST_F(GameSourcesTest, EmptyArchiveMountsAndAnswersNothing) {
  fs::path archive = pack({});
  ASSERT_TRUE(qv::mountGameSource(archive.string()));
  // Starts as true so that the false checked below has to come from the lookup.
  bool found = true;
  readGameFile("1", found);
  EXPECT_FALSE(found);
}

TEST_F(GameSourcesTest, EntriesAroundTheFillerThresholdAndEveryFillerCombination) {
  // Keys chosen so the three record fillers (after the key, after the size count, after
  // the record) take every combination; sizes at the data threshold and one past it.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<uint64_t> keys;
  // Multiplying by 2^40 + 1 puts the small number into both the low and the high bytes of the key.
  // A key is kept when its combination equals the number kept so far, so keys[i] has combination
  // i: keys[5] has fillers after the key and after the record (1 + 4), but none after the count.
  for (uint64_t key = 1; keys.size() < 8; ++key) {
    unsigned combination = qv::archiveFillerAfterKey(key * 0x10000000001ull) |
                           qv::archiveFillerAfterCount(key * 0x10000000001ull) << 1 |
                           qv::archiveFillerAfterRecord(key * 0x10000000001ull) << 2;
    if (combination == keys.size()) keys.push_back(key * 0x10000000001ull);
  }
  const size_t threshold = qv::archiveFillerThreshold;
  // Paired by index with the keys. The list also covers an empty entry and 70000, which is too
  // large for a two-byte size.
  const std::vector<size_t> sizes = {threshold, threshold + 1, threshold - 1, 1, threshold + 1, 0, 300, 70000};
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    // Neighbouring bytes differ by 7 and the start depends on the entry, so data read from a
    // shifted position or from a neighbouring entry does not compare equal.
    for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = char(b * 7 + i);
    files.emplace_back(std::to_string(keys[i]), bytes);
  }
  ASSERT_TRUE(qv::mountGameSource(pack(files).string()));
  for (const auto& [name, bytes] : files) {
    bool found = false;
    EXPECT_EQ(readGameFile(name, found), bytes) << name;
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(GameSourcesTest, DirectoryMountedFirstWins) {
  fs::path archive = pack({{"55", "from the archive"}});
  fs::path directory = folder.path() / "dir";
  qvtest::writeFile(directory / "55", "from the folder");
  ASSERT_TRUE(qv::mountGameSource(directory.string()));
  ASSERT_TRUE(qv::mountGameSource(archive.string()));
  bool found = false;
  EXPECT_EQ(readGameFile("55", found), "from the folder");
  qv::unmountGameSources();
  ASSERT_TRUE(qv::mountGameSource(archive.string()));
  ASSERT_TRUE(qv::mountGameSource(directory.string()));
  EXPECT_EQ(readGameFile("55", found), "from the archive");
}

TEST_F(GameSourcesTest, DirectorySourcesOpenOnlyNamesInsideTheirRoot) {
  fs::path root = folder.path() / "root";
  qvtest::writeFile(root / "sub/file.txt", "inside");
  // This file really exists, so the names below that lead to it are refused for where they point
  // and not because nothing is there.
  qvtest::writeFile(folder.path() / "secret", "outside");
  ASSERT_TRUE(qv::mountGameSource(root.string()));
  bool found = false;
  EXPECT_EQ(readGameFile("sub/file.txt", found), "inside");
  // The explicit length of 14 keeps the zero byte and the "x" after "sub/file.txt". A name cut at
  // its zero byte would open the real file.
  for (const std::string& name : {std::string("../secret"), std::string("sub/../../secret"), (folder.path() / "secret").string(),
                                  std::string("sub/file.txt\0x", 14), std::string("sub"), std::string("")}) {
    readGameFile(name, found);
    EXPECT_FALSE(found) << name;
  }
  // A backslash separates parts as a slash does, so this name has a ".." part. Two dots inside a
  // longer part, as in the next line, are harmless.
  EXPECT_FALSE(qv::isSafeRelativeName("a\\..\\b"));
  EXPECT_TRUE(qv::isSafeRelativeName("a..b/..c"));
}

TEST_F(GameSourcesTest, MissingArchiveFailsSilently) {
  EXPECT_EQ(mountFailure(folder.path() / "none.qva"), "");
}

// Directories that would make a reader trust sizes or counts it cannot hold.
TEST_F(GameSourcesTest, DamagedDirectoriesAreCorrupt) {
  const std::string good = qvtest::readFile(pack({{"123", std::string(5000, 'x')}, {"456", "abc"}}));
  const size_t records = qv::archiveDirectoryStart;
  // The count is stored masked, with its 32 bits scattered over several bytes. Each bit is cleared
  // and set at its own place, which leaves the other bits of those bytes as they were.
  auto setCount = [](std::string bytes, uint32_t count) {
    count ^= qv::archiveCountMask;
    for (unsigned bit = 0; bit < 32; ++bit) {
      char& byte = bytes[qv::archiveDirectoryPosition + qv::archiveCountByte(bit)];
      byte = char((uint8_t(byte) & ~(1u << qv::archiveCountBit(bit))) | (((count >> bit) & 1u) << qv::archiveCountBit(bit)));
    }
    return bytes;
  };
  // Record of key 123: 8 key bytes, then (key bit 3 is 1) a filler, then the size count.
  const uint64_t key = 123;
  // The offset below counts one filler byte, so the test stops here if the format ever stops
  // placing one after this key.
  ASSERT_TRUE(qv::archiveFillerAfterKey(key));
  const size_t countByte = records + 8 + 1;
  std::string nineSizeBytes = good;
  nineSizeBytes[countByte] = char(9 ^ qv::archiveSizeCountMask(key));
  std::string hugeSize = good;
  // Eight is a possible number of size bytes, but the real size of 5000 needs two. The reader
  // takes in the bytes that follow as the upper part of the size, and the result exceeds the file.
  hugeSize[countByte] = char(8 ^ qv::archiveSizeCountMask(key));
  // The directory stays whole; the data of the last entry is one byte short.
  std::string pastTheEnd = good.substr(0, good.size() - 1);

  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"65536 entries", setCount(good, 65536)},
      {"more entries than records", setCount(good, 3)},
      {"cut inside the directory", good.substr(0, records + 5)},
      {"cut inside the header", good.substr(0, qv::archiveDirectoryPosition + 3)},
      {"a size of nine bytes", nineSizeBytes},
      {"a size beyond the file", hugeSize},
      {"the last entry runs past the end", pastTheEnd},
  };
  for (const Case& c : cases) {
    const fs::path path = folder.path() / "damaged.qva";
    qvtest::writeFile(path, c.bytes);
    EXPECT_EQ(mountFailure(path), "ERROR: " + path.string() + " corrupt\n") << c.what;
  }
}

// The same writer as qvpack's, called in place: 65535 files on disk would cost the
// test far more than the archive does.
TEST_F(GameSourcesTest, ArchivesOfTheLargestCount) {
  std::vector<qv::ArchiveFile> files;
  // Each entry is a key, its contents and a label for error messages. The keys are distinct and go
  // up to 65535196605, beyond 32 bits.
  for (uint32_t i = 1; i <= 65535; ++i) files.push_back({i * 1000003ull, std::to_string(i), "file " + std::to_string(i)});
  std::string archive, error;
  ASSERT_TRUE(qv::buildArchive(files, archive, error)) << error;
  const fs::path out = folder.path() / "many.qva";
  qvtest::writeFile(out, archive);
  ASSERT_TRUE(qv::mountGameSource(out.string()));
  bool found = false;
  EXPECT_EQ(readGameFile(std::to_string(65535 * 1000003ull), found), "65535");
  EXPECT_EQ(readGameFile(std::to_string(1000003ull), found), "1");

  // Key 1 is not in use, so the refusal can come only from the count.
  files.push_back({1, "one too many", "file 0"});
  EXPECT_FALSE(qv::buildArchive(files, archive, error));
  EXPECT_EQ(error, "65536 files, but an archive holds at most 65535");
  // Going back to 65535 entries passes the count check, so the repeated key of the first file is
  // what gets reported.
  files.pop_back();
  files.back() = {1000003ull, "again", "file again"};
  EXPECT_FALSE(qv::buildArchive(files, archive, error));
  EXPECT_EQ(error, "file 1 and file again have the same file key 1000003");
}

}  // namespace
