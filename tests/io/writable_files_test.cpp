/*
 * Checks how files are written, moved and deleted on disk, and how the folders they need come to
 * exist. The fixture's tests name a save folder inside a temporary folder, open files by names
 * relative to it, and look at the result through std::filesystem. The save folder is state of qv
 * rather than of a stream, so it has to be set before a file is opened. Failures show as a false
 * result or the null stream, in several tests together with the exact log text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "io/binary_stream.h"
#include "io/file_helpers.h"
#include "io/writable_files.h"
#include "io_test_support.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"

namespace {
namespace fs = std::filesystem;

class WritableFilesTest : public ::testing::Test {
 protected:
  // Ends in "/" because copySaveFolder's answer is compared with it as text.
  void SetUp() override { save = (folder.path() / "save").string() + "/"; }
  // Runs before the fixture's members are destroyed, so `folder` still exists here.
  void TearDown() override { qv::unmountGameSources(); }
  qvtest::TempFolder folder;
  std::string save;
};

TEST_F(WritableFilesTest, WritesUnderTheSaveFolderCreatingItsSubfolders) {
  ASSERT_TRUE(qv::setWritableDir(save));
  EXPECT_EQ(qv::copySaveFolder(), save);
  qv::BinaryOutput out;
  ASSERT_TRUE(out.open("slot/one/file.qvs"));
  out.writeInt32(7);
  EXPECT_FALSE(out.stream->atEnd());
  // Gives up the file stream, so that its bytes are on disk before the file is read back.
  out.adopt(nullptr);
  // The length 4 is needed: without it the string would end at the first zero byte.
  EXPECT_EQ(qvtest::readFile(fs::path(save) / "slot/one/file.qvs"), std::string("\x07\0\0\0", 4));

  // An existing file is truncated.
  ASSERT_TRUE(out.open("slot/one/file.qvs"));
  out.adopt(nullptr);
  EXPECT_EQ(fs::file_size(fs::path(save) / "slot/one/file.qvs"), 0u);
}

TEST_F(WritableFilesTest, APlainNameRecreatesAMissingSaveFolder) {
  ASSERT_TRUE(qv::setWritableDir(save));
  // Removed after setWritableDir, so the open itself has to make the folder again.
  fs::remove_all(save);
  qv::Stream* stream = qv::openWritableFile("plain");
  EXPECT_FALSE(qv::isNullStream(stream));
  qv::closeStream(stream);
  EXPECT_TRUE(fs::exists(fs::path(save) / "plain"));
}

TEST_F(WritableFilesTest, DeleteAndMove) {
  qvtest::LogCapture log;
  const std::string a = (folder.path() / "a").string(), b = (folder.path() / "b").string();
  EXPECT_TRUE(qv::deleteFile(a));  // nothing there: deleted
  EXPECT_TRUE(qv::moveFile(a, b));  // nothing to move: moved
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(log.text(), "");

  qvtest::writeFile(a, "first");
  qvtest::writeFile(b, "second");
  EXPECT_FALSE(qv::moveFile(a, b));  // an existing target is never replaced
  EXPECT_EQ(qvtest::readFile(a), "first");
  EXPECT_EQ(qvtest::readFile(b), "second");
  // The capture runs from the top of the test, so this is the only message so far.
  EXPECT_EQ(log.text(), "ERROR: Could not move '" + a + "' to '" + b + "'\n");

  ASSERT_TRUE(qv::deleteFile(b));
  // The same call that failed above succeeds once the target is gone.
  EXPECT_TRUE(qv::moveFile(a, b));
  EXPECT_EQ(qvtest::readFile(b), "first");
  EXPECT_FALSE(fs::exists(a));
}

TEST_F(WritableFilesTest, AFileThatCannotBeOpenedIsAWarningAndTheNullStream) {
  ASSERT_TRUE(qv::setWritableDir(save));
  fs::create_directories(fs::path(save) / "taken");
  qvtest::LogCapture log;
  // A folder of that name cannot be opened as a file. The warning gives the name as passed in, not
  // the full path.
  EXPECT_EQ(qv::openWritableFile("taken"), &qv::nullStream);
  EXPECT_EQ(log.text(), "WARNING: taken: Is a directory\n");
}

TEST_F(WritableFilesTest, ASaveFolderThatIsAFileIsRefused) {
  qvtest::LogCapture log;
  qvtest::writeFile(folder.path() / "file", "x");
  EXPECT_FALSE(qv::setWritableDir((folder.path() / "file").string()));
  EXPECT_EQ(qv::copySaveFolder(), "");
}

// Empty text becomes the current folder, backslashes turn into "/", and a final "/" is added only
// where there is none.
TEST(FileHelpers, NormalizeDirPath) {
  EXPECT_EQ(qv::normalizeDirPath(""), "./");
  EXPECT_EQ(qv::normalizeDirPath("a\\b"), "a/b/");
  EXPECT_EQ(qv::normalizeDirPath("x/"), "x/");
}

TEST(FileHelpers, EnsureDirectoryMakesEachFolderOnThePath) {
  qvtest::TempFolder folder;
  qvtest::LogCapture log;
  // An absolute path: no attempt (and no warning) for the empty text before its first "/".
  const std::string path = (folder.path() / "a/b/c").string();
  EXPECT_TRUE(qv::ensureDirectory(path, true));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(qv::ensureDirectory(path + "/", false));
  // With false a missing folder is a plain failure; with true, as above, the whole path was
  // created.
  EXPECT_FALSE(qv::ensureDirectory((folder.path() / "missing").string(), false));
}

TEST(FileHelpers, EnsureDirectoryBelowAFileWarnsForEachFolder) {
  qvtest::TempFolder folder;
  qvtest::writeFile(folder.path() / "a", "file");
  qvtest::LogCapture log;
  const std::string base = folder.path().string();
  // "a" is a file, so neither b nor c can be made, yet the walk goes on to c after b fails. The ":
  // " in each search text ends the path, so "/a/b: " does not match the warning for "/a/b/c".
  EXPECT_FALSE(qv::ensureDirectory(base + "/a/b/c", true));
  std::string text = log.text();
  EXPECT_NE(text.find(base + "/a/b: "), std::string::npos) << text;
  EXPECT_NE(text.find(base + "/a/b/c: "), std::string::npos) << text;
  EXPECT_EQ(text.find(base + "/a: "), std::string::npos) << text;
}

}  // namespace
