// Data files against what the file system and other processes can put in their way: a
// FIFO or a folder under a save's name, a file-size limit, a folder that cannot be
// written, and a second copy of the game saving the same name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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
#include <functional>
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
  qv::DataResult save(int64_t seed, size_t filler = 0, const std::string& file = "slot.qvs",
                      qv::SaveFiles& files = qv::systemSaveFiles()) const {
    return qv::saveDataFile(files, path, file, bytesOf(seed, filler));
  }
  // The seed a load finds, or -1 - the result when it fails.
  int64_t load(const std::string& file = "slot.qvs") const {
    qv::DataValues values;
    qv::DataFileRead read;
    const qv::DataResult result = qv::loadDataFile(qv::systemSaveFiles(), path, file, "save", schema, values, read);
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
  EXPECT_EQ(bytes, qvtest::readFile(file).substr(0, qv::saveFileHeadBytes)) << "only the head, where the names are";
}

// A file past the limit is judged by its names first, in the order a read checks them: a
// save of another release (a newer one whose schema has a long string field this one
// lacks, read by a release with numbers only) is badVersion, and stays, while the
// backup's data is loaded; another schema's file, or one of a version the schema lists,
// is corrupt, and the backup takes its place.
TEST(DataFileSystem, AFilePastTheLimitIsABadVersionWhenItsVersionIsNotTheSchemas) {
  struct Case {
    const char* what;
    std::string schema, version;
    size_t filler;  // the newer release's string field
    int64_t alone, withBackup;  // the load's result without and with a backup (seed 3)
    bool replaced;  // the backup takes the current name
  };
  const int64_t badVersion = -1 - qv::DataBadVersion;
  const std::vector<Case> cases = {
      {"another release's version", "save", "v2", 60000, badVersion, 3, false},
      {"another release, a long version name", "save", std::string(300, 'v'), 60000, badVersion, 3, false},
      {"this release's version", "save", "v1", 60000, corrupt, 3, true},
      {"another schema", "other", "v2", 60000, corrupt, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slot numbers;
    qv::DataFieldSet newer = numbers.set;
    newer.stringFields = {{"notes", "", false}};
    qv::DataValues values;
    values.integers = {9};
    values.strings = {std::string(c.filler, 'n')};
    const std::string file = qv::encodeDataFile(c.schema, c.version, newer, values);
    ASSERT_GT(file.size(), qv::maxDataFileBytes("save", numbers.schema));
    const fs::path current = numbers.temp.path() / "slot.qvs";
    qvtest::writeFile(current, file);
    EXPECT_EQ(numbers.load(), c.alone);
    qvtest::writeFile(numbers.temp.path() / "slot.qvsb", numbers.bytesOf(3));
    EXPECT_EQ(numbers.load(), c.withBackup);
    EXPECT_EQ(qvtest::readFile(current) == file, !c.replaced);
  }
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

// Files that fit the temporary file's pattern, in the folder's listing.
std::vector<std::string> temporaryFiles(const Slot& slot) {
  std::vector<std::string> found;
  for (const std::string& name : slot.names())
    if (name.starts_with('.') && name.ends_with(".qvst")) found.push_back(name);
  return found;
}

// Saves through the real file system, stopping before its first write until the process
// that runs the test says go: a save caught in the middle, with its temporary file made.
class PausedFiles : public qv::SaveFiles {
 public:
  int told = -1;  // a byte goes here as the save pauses
  int go = -1;    // and one is waited for here
  int write(int handle, const void* data, size_t size) override {
    if (!paused_) {
      paused_ = true;
      char byte = 1;
      if (::write(told, &byte, 1) != 1 || ::read(go, &byte, 1) != 1) return EIO;
    }
    return SaveFiles::write(handle, data, size);
  }

 private:
  bool paused_ = false;
};

// A process killed in the middle of a save leaves its temporary file behind; the first
// save of a run into the folder removes it. A file that another process is writing is
// locked by it and stays, whatever its name says of a process id (an id tells nothing
// across PID namespaces): the sweep took another sandboxed copy's file in mid-save.
TEST(DataFileSystem, ASaveRemovesOnlyTheTemporaryFilesThatNoProcessHolds) {
  Slot slot;
  int told[2], go[2];
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    PausedFiles files;
    files.told = told[1];
    files.go = go[0];
    _exit(slot.save(7, 0, "other.qvs", files) == qv::DataSuccess ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(told[0], &byte, 1), 1) << "the other save did not begin";
  const std::vector<std::string> atWork = temporaryFiles(slot);
  ASSERT_EQ(atWork.size(), 1u);
  EXPECT_TRUE(atWork[0].starts_with(".other.qvs.")) << atWork[0];

  const std::vector<std::string> abandoned = {
      ".slot.qvs.0123456789abcdef.qvst",  // this engine's form
      ".12345-3.qvst",                    // an older engine's, named after a process id
      "." + std::to_string(getppid()) + "-1.qvst",  // ... of a process that runs, unlocked all the same
  };
  const std::vector<std::string> others = {"x.qvst", ".qvst", ".slot.qvs.1.qvst.keep", "slot.qvst"};
  for (const std::string& name : abandoned) qvtest::writeFile(slot.temp.path() / name, std::string(5000, 'd'));
  for (const std::string& name : others) qvtest::writeFile(slot.temp.path() / name, "k");
  ASSERT_EQ(slot.save(1), qv::DataSuccess);
  for (const std::string& name : abandoned) EXPECT_FALSE(fs::exists(slot.temp.path() / name)) << name;
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(slot.temp.path() / name)) << name;
  EXPECT_TRUE(fs::exists(slot.temp.path() / atWork[0])) << "the save at work lost its file";

  ASSERT_EQ(write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other save failed";
  for (int end : {told[0], told[1], go[0], go[1]}) close(end);
  EXPECT_EQ(slot.load("other.qvs"), 7);
  EXPECT_EQ(slot.load(), 1);

  // One look per folder and run: what was left was left before the run began, so later
  // saves do not read the folder again.
  qvtest::writeFile(slot.temp.path() / abandoned[0], "d");
  ASSERT_EQ(slot.save(2), qv::DataSuccess);
  EXPECT_TRUE(fs::exists(slot.temp.path() / abandoned[0]));
}

// Runs `body` in a child that is process 1 of a PID namespace of its own, as a sandboxed
// app runs, and gives back its status: 77 where the system lets this process make no
// such namespace. Without root a user namespace is made with it, mapping the process's
// own user and group, so the files it makes are ours.
pid_t forkInOwnPidNamespace(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (unshare(CLONE_NEWPID) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) _exit(77);
    auto put = [](const char* file, const std::string& text) {
      const int handle = open(file, O_WRONLY | O_CLOEXEC);
      const bool done = handle >= 0 && write(handle, text.data(), text.size()) == ssize_t(text.size());
      if (handle >= 0) close(handle);
      return done;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      _exit(77);
  }
  const pid_t inside = fork();
  if (inside < 0) _exit(78);
  if (inside == 0) _exit(getpid() == 1 ? body() : 79);
  int status = 0;
  if (waitpid(inside, &status, 0) != inside || !WIFEXITED(status)) _exit(80);
  _exit(WEXITSTATUS(status));
}

// Two sandboxed copies of a game (each the first process of its own PID namespace, so
// both have the same id) save different names into one folder at once. With the
// temporary file named after the process id they wrote one file: a load read `success`
// with the other copy's data, and saves failed with "Could not move".
TEST(DataFileSystem, CopiesInPidNamespacesOfTheirOwnNeverShareATemporaryFile) {
  Slot slot(true);
  constexpr int saves = 60;
  int ready[2], start[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(start), 0);
  pid_t copies[2];
  for (int c = 0; c < 2; ++c) {
    copies[c] = forkInOwnPidNamespace([&, c] {
      // Both begin together, so their saves overlap from the first.
      close(ready[0]);
      close(start[1]);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1 || read(start[0], &byte, 1) != 1) return 81;
      const std::string file = c == 0 ? "a.qvs" : "b.qvs";
      int failures = 0;
      for (int i = 0; i < saves; ++i) {
        const int64_t seed = c * 1000 + i;
        if (slot.save(seed, 20000, file) != qv::DataSuccess) ++failures;
        if (slot.load(file) != seed) ++failures;
      }
      return std::min(failures, 70);
    });
    ASSERT_GE(copies[c], 0);
  }
  // A copy that could not be started says so at once and never reads its start; the
  // other then reads the start's end and gives up.
  close(ready[1]);
  close(start[0]);
  int readyCopies = 0;
  while (readyCopies < 2) {
    pollfd readable{ready[0], POLLIN, 0};
    char byte = 0;
    if (poll(&readable, 1, 100) > 0 && read(ready[0], &byte, 1) == 1) {
      ++readyCopies;
      continue;
    }
    for (int c = 0; c < 2; ++c) {
      int status = 0;
      if (waitpid(copies[c], &status, WNOHANG) != copies[c]) continue;
      close(start[1]);
      close(ready[0]);
      waitpid(copies[1 - c], nullptr, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "this system makes no PID namespaces here";
      FAIL() << "a copy ended before it began, status " << status;
    }
  }
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  for (int c = 0; c < 2; ++c) {
    int status = 0;
    ASSERT_EQ(waitpid(copies[c], &status, 0), copies[c]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "copy " << c << ": failed saves or loads of another copy's data: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  close(ready[0]);
  close(start[1]);
  EXPECT_EQ(slot.load("a.qvs"), saves - 1);
  EXPECT_EQ(slot.load("b.qvs"), 1000 + saves - 1);
  EXPECT_EQ(temporaryFiles(slot), std::vector<std::string>()) << "no temporary file is left";
}

}  // namespace
