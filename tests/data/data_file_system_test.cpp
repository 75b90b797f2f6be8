// Data files against what the file system and other processes can put in their way: a
// FIFO or a folder under a save's name, a file-size limit, a folder that cannot be
// written, and a second copy of the game saving the same name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "io/io_test_support.h"
#include "support/engine_run.h"
#include "support/log_capture.h"

namespace {
namespace fs = std::filesystem;

struct Slot {
  qvtest::TempFolder temp;
  std::string path = temp.path().string() + "/";
  qv::DataFieldSet set;
  qv::DataSchema schema;

  explicit Slot(bool withStrings = false) {
    set.i64Fields = {{"seed", 0, false}};
    if (withStrings) set.stringFields = {{"filler", "", false}};
    schema.currentVersion = "v1";
    schema.versions["v1"] = set;
  }
  std::string bytesOf(int64_t seed, size_t filler = 0) const {
    qv::DataValues values;
    values.integers = {seed};
    if (!set.stringFields.empty()) values.strings = {std::string(filler, 'f')};
    return qv::encodeDataFile("save", "v1", set, values);
  }
  qv::DataResult save(int64_t seed, size_t filler = 0) const {
    return qv::saveDataFile(qv::systemSaveFiles(), path, "slot.qvs", bytesOf(seed, filler));
  }
  // The seed a load finds, or -1 - the result when it fails.
  int64_t load() const {
    qv::DataValues values;
    qv::DataFileRead read;
    const qv::DataResult result = qv::loadDataFile(qv::systemSaveFiles(), path, "slot.qvs", "save", schema, values, read);
    return result == qv::DataSuccess ? values.integers.at(0) : -1 - int64_t(result);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(temp.path())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

constexpr int64_t corrupt = -1 - qv::DataCorrupt;

TEST(DataFileSystem, WhatIsNoRegularFileUnderASaveNameIsCorruptAndNeverWaitedFor) {
  Slot slot;
  const fs::path current = slot.temp.path() / "slot.qvs";
  ASSERT_EQ(mkfifo(current.c_str(), 0600), 0);
  // A load that waits for a writer on the FIFO would never end: it gets one, late.
  auto load = std::async(std::launch::async, [&] { return slot.load(); });
  if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the load waited on the FIFO";
    // A writer that comes and goes lets the read end at once.
    const int writer = open(current.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    load.wait();
  }
  EXPECT_EQ(load.get(), corrupt);
  EXPECT_TRUE(fs::is_fifo(current)) << "without a backup nothing replaces it";

  // With a good backup, the backup's data is loaded and takes the name.
  qvtest::writeFile(slot.temp.path() / "slot.qvsb", slot.bytesOf(7));
  EXPECT_EQ(slot.load(), 7);
  EXPECT_TRUE(fs::is_regular_file(current));
  EXPECT_EQ(slot.names(), std::vector<std::string>{"slot.qvs"});

  fs::remove(current);
  fs::create_directory(current);
  EXPECT_EQ(slot.load(), corrupt) << "a folder under the name";

  // The same where a save of the schema may be larger than a folder's size, so that
  // only its kind tells it apart. With a good backup beside it the backup's data is
  // loaded, and since nothing replaces a folder in one step, both stay.
  Slot strings(true);
  const fs::path folder = strings.temp.path() / "slot.qvs";
  fs::create_directory(folder);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  ASSERT_LT(uint64_t(info.st_size), qv::maxDataFileBytes("save", strings.schema));
  EXPECT_EQ(strings.load(), corrupt) << "a folder under the name is no save at all";
  qvtest::writeFile(strings.temp.path() / "slot.qvsb", strings.bytesOf(8));
  {
    qvtest::LogCapture log;
    EXPECT_EQ(strings.load(), 8);
    EXPECT_NE(log.text().find("Could not move '" + strings.path + "slot.qvsb' to '" + strings.path + "slot.qvs': " +
                              std::strerror(EISDIR)),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("Could not read"), std::string::npos) << "a folder is no save to read\n" << log.text();
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(strings.names(), (std::vector<std::string>{"slot.qvs", "slot.qvsb"}));
}

TEST(DataFileSystem, ALoadReadsNoMoreThanAnySaveOfTheSchemaHolds) {
  Slot numbers, strings(true);
  // Two 16-bit names ("save", "v1"), an int64, the table count.
  EXPECT_EQ(qv::maxDataFileBytes("save", numbers.schema), 2u + 4 + 2 + 2 + 8 + 2);
  EXPECT_EQ(qv::maxDataFileBytes("save", strings.schema), 2u + 4 + 2 + 2 + 8 + 2 + 65535 + 2);
  // Table fields nest without a bound of their own: all of a file's together get the
  // engine's limit, once however many there are.
  qv::DataSchema withTable = numbers.schema;
  withTable.versions["v0"].tableFields = {{"bag"}, {"chest"}};
  const uint64_t tableLimit = 2u + 4 + 2 + 2 + 2 + qv::maxDataTableBytes;
  EXPECT_EQ(qv::maxDataFileBytes("save", withTable), tableLimit) << "any version counts";
  EXPECT_LT(qv::maxDataFileBytes("save", withTable), uint64_t(1) << 30);

  // A file past that is corrupt at once, however large it claims to be (sparse files:
  // nothing is written, and a load that read them would take minutes and gigabytes).
  numbers.schema = withTable;
  const fs::path current = numbers.temp.path() / "slot.qvs";
  for (uint64_t size : {tableLimit + 1, uint64_t(200) << 30}) {
    SCOPED_TRACE(size);
    {
      std::ofstream make(current, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(current, size);
    EXPECT_EQ(numbers.load(), corrupt);
    qvtest::writeFile(numbers.temp.path() / "slot.qvsb", numbers.bytesOf(3));
    EXPECT_EQ(numbers.load(), 3) << "the backup takes its place";
    EXPECT_EQ(fs::file_size(current), numbers.bytesOf(3).size());
  }

  // The longest save loads; one byte more is not read at all.
  ASSERT_EQ(strings.save(5, 65535), qv::DataSuccess);
  EXPECT_EQ(strings.load(), 5);
  const fs::path file = strings.temp.path() / "slot.qvs";
  ASSERT_EQ(fs::file_size(file), qv::maxDataFileBytes("save", strings.schema));
  std::string bytes = "left over";
  EXPECT_EQ(qv::systemSaveFiles().readAll(file.string(), bytes, fs::file_size(file) - 1), qv::saveFileTooLarge);
  EXPECT_EQ(bytes, "");
}

// Under a file-size limit of 64 KiB: a save within it, one past it, then a load. The
// number of the first check that fails, 0 when all pass.
int saveUnderAFileSizeLimit(const Slot& slot) {
  const rlimit limit{65536, 65536};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  qvtest::LogCapture log;
  if (slot.save(2, 60000) != qv::DataSuccess) return 3;
  if (slot.save(3, 65535) != qv::DataMissing) return 4;
  if (log.text().find("Could not write") == std::string::npos) return 5;
  if (log.text().find(std::strerror(EFBIG)) == std::string::npos) return 6;
  if (slot.load() != 2) return 7;
  return 0;
}

TEST(DataFileSystem, ASavePastTheFileSizeLimitFailsAsAWriteAndKeepsTheLastSave) {
  // In a child process of its own: the limit, and a signal that would end the process,
  // must not reach the other tests.
  Slot slot(true);
  ASSERT_EQ(slot.save(1), qv::DataSuccess);
  EXPECT_EXIT(_exit(saveUnderAFileSizeLimit(slot)), ::testing::ExitedWithCode(0), "");
}

TEST(DataFileSystem, TwoProcessesSavingOneNameNeverClash) {
  Slot slot(true);
  constexpr int saves = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // Each save must succeed, and a load between saves must find some whole save.
      int failures = 0;
      for (int i = 0; i < saves; ++i) {
        if (slot.save(c * 1000 + i, 20000) != qv::DataSuccess) ++failures;
        if (slot.load() < 0) ++failures;
      }
      _exit(std::min(failures, 100));
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "failed saves or loads: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  const int64_t last = slot.load();
  EXPECT_TRUE(last == saves - 1 || last == 1000 + saves - 1) << last;
  EXPECT_EQ(slot.names(), (std::vector<std::string>{"slot.qvs", "slot.qvsb"})) << "no temporary or lock file is left";
}

// Sets or clears the folder's immutable flag: nothing can be made in it then, not even by
// root, for whom permissions are no obstacle. False where the file system or the
// process's rights do not allow it.
bool setImmutable(const fs::path& folder, bool on) {
  const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return false;
  int flags = 0;
  bool done = ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(handle, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(handle);
  return done;
}

// A save folder where the lock file cannot be made (for any reason but another copy of
// the game holding it) still loads its saves, read without the lock and with nothing
// moved, while a save there fails and the log says why. A folder that cannot be written
// is made read-only by its permissions for a user, and by the immutable flag for root.
TEST(DataFileSystem, WhereNoLockCanBeMadeSavesStillLoadAndSavesFailNamingWhy) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    bool readOnlyFolder;  // else a folder stands at the lock file's name
  };
  for (const Case c : {Case{"a folder at the lock's name", false}, Case{"a read-only save folder", true}}) {
    SCOPED_TRACE(c.what);
    Slot slot;
    ASSERT_EQ(slot.save(1), qv::DataSuccess);
    ASSERT_EQ(slot.save(2), qv::DataSuccess);
    ASSERT_EQ(slot.save(3), qv::DataSuccess);  // the backup holds 2
    qvtest::writeFile(slot.temp.path() / "other.qvsb", slot.bytesOf(7));  // a backup without its current file
    std::string reason;
    bool unusable = true;
    if (!c.readOnlyFolder) {
      fs::create_directory(slot.temp.path() / "slot.qvsl");
      fs::create_directory(slot.temp.path() / "other.qvsl");
      reason = std::strerror(EISDIR);
    } else if (root) {
      unusable = setImmutable(slot.temp.path(), true);
      reason = std::strerror(EPERM);
    } else {
      fs::permissions(slot.temp.path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
      reason = std::strerror(EACCES);
    }
    if (!unusable) {
      // Root on a file system without the flag: only the folder at the lock's name shows it.
      std::cout << "skipped: the save folder cannot be made read-only for root here\n";
      continue;
    }
    qvtest::LogCapture log;
    EXPECT_EQ(slot.load(), 3);
    EXPECT_EQ(slot.load(), 3);
    qv::DataValues values;
    qv::DataFileRead read;
    EXPECT_EQ(qv::loadDataFile(qv::systemSaveFiles(), slot.path, "other.qvs", "save", slot.schema, values, read),
              qv::DataSuccess);
    EXPECT_EQ(values.integers.at(0), 7);
    EXPECT_EQ(slot.save(4), qv::DataMissing);
    EXPECT_EQ(slot.load(), 3) << "the failed save left the last one";
    const std::string text = log.text();
    EXPECT_NE(text.find("Could not save '" + slot.path + "slot.qvs': cannot make '" + slot.path +
                        "slot.qvsl': " + reason + "\n"),
              std::string::npos)
        << text;
    const std::string warning = "WARNING: Reading the saves in '" + slot.path + "' without their locks: ";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "said once per folder\n" << text;

    if (c.readOnlyFolder && root) setImmutable(slot.temp.path(), false);
    if (c.readOnlyFolder && !root) fs::permissions(slot.temp.path(), fs::perms::owner_all, fs::perm_options::replace);
    // Nothing was moved without the lock: the backup stayed a backup.
    EXPECT_FALSE(fs::exists(slot.temp.path() / "other.qvs"));
    EXPECT_TRUE(fs::exists(slot.temp.path() / "other.qvsb"));
  }
}

TEST(DataFileSystem, ASaveRemovesTheTemporaryFilesOfProcessesThatNoLongerRun) {
  Slot slot;
  // A process that has ended: its id stays free for a while, as the system hands ids
  // out in turn.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = "." + std::to_string(gone) + "-3.qvst";
  const std::vector<std::string> kept = {
      "." + std::to_string(getpid()) + "-999.qvst",   // this process: another name's save at work
      "." + std::to_string(getppid()) + "-1.qvst",    // a process that runs
      ".1-1.qvst",                                    // one this process may not signal runs too
      "." + std::to_string(gone) + "-3.qvst.keep",    // not a temporary file's name
      "." + std::to_string(gone) + ".qvst",
      "x" + std::to_string(gone) + "-3.qvst",
      ".-3.qvst",
  };
  qvtest::writeFile(slot.temp.path() / dead, std::string(5000, 'd'));
  for (const std::string& name : kept) qvtest::writeFile(slot.temp.path() / name, "k");
  ASSERT_EQ(slot.save(1), qv::DataSuccess);
  EXPECT_FALSE(fs::exists(slot.temp.path() / dead)) << "a process killed mid-save left it";
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(slot.temp.path() / name)) << name;
  EXPECT_EQ(slot.load(), 1);
  // One look per folder and run: what was left was left before the run began, so later
  // saves do not read the folder again.
  qvtest::writeFile(slot.temp.path() / dead, "d");
  ASSERT_EQ(slot.save(2), qv::DataSuccess);
  EXPECT_TRUE(fs::exists(slot.temp.path() / dead));
}

}  // namespace
