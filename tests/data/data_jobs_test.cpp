// Save-data jobs on their worker threads, through the Lua API as scripts use it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "data/data_file.h"
#include "data/data_jobs.h"
#include "data/lua_data.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"
#include "script/lua_test_state.h"
#include "support/engine_run.h"
#include "support/log_capture.h"

namespace {
namespace fs = std::filesystem;

// The real file system, watching the jobs: which data names are being worked on at the
// same moment (each job holds its name's lock throughout), by how many threads in all,
// and how often a file was read.
class WatchingFiles : public qv::SaveFiles {
 public:
  int lock(const std::string& path, int& handle, const std::atomic<bool>* stop) override {
    {
      std::lock_guard lock(mutex_);
      if (!busy_.insert(path).second) overlapped = true;
      threads_.insert(std::this_thread::get_id());
      maxAtOnce = std::max(maxAtOnce, int(busy_.size()));
    }
    // Widens the window in which a second job of the same file would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return SaveFiles::lock(path, handle, stop);
  }
  void unlock(const std::string& path, int handle) override {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(path);
    }
    SaveFiles::unlock(path, handle);
  }
  int readAll(const std::string& path, std::string& bytes, uint64_t maxBytes, const std::atomic<bool>* stop) override {
    reads.fetch_add(1);
    return SaveFiles::readAll(path, bytes, maxBytes, stop);
  }
  size_t threadCount() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

  std::atomic<int> reads{0};
  bool overlapped = false;
  int maxAtOnce = 0;

 private:
  std::mutex mutex_;
  std::set<std::string> busy_;
  std::set<std::thread::id> threads_;
};

// The real file system, with the first job that takes a name's lock held there until
// the test lets it go, so that the jobs behind it are still queued; and a count of the
// files each data name's saves wrote.
class HeldFiles : public qv::SaveFiles {
 public:
  // With `holdEvery`, every job that takes a lock before the release waits there.
  explicit HeldFiles(bool holdEvery = false) : holdEvery_(holdEvery) {}
  int lock(const std::string& path, int& handle, const std::atomic<bool>* stop) override {
    {
      std::unique_lock lock(mutex_);
      if (!released_ && (!held_ || holdEvery_)) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
    }
    return SaveFiles::lock(path, handle, stop);
  }
  int create(const std::string& path, int& handle) override {
    writes.fetch_add(1);
    return SaveFiles::create(path, handle);
  }
  void waitUntilHolding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::atomic<int> writes{0};

 private:
  const bool holdEvery_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

qv::DataFieldSet saveFields() {
  qv::DataFieldSet set;
  set.boolFields = {{"on", true, false}};
  set.i32Fields = {{"best", 1, false}, {"scores", 0, true}};
  set.stringFields = {{"name", "player", false}};
  set.tableFields = {{"bag"}};
  return set;
}

class DataApiThreaded : public ::testing::Test {
 protected:
  DataApiThreaded() {
    qv::DataSchema save;
    save.currentVersion = "v2";
    save.versions["v2"] = saveFields();
    save.versions["v1"] = qv::DataFieldSet();
    setup.dataSchemas["save"] = save;
    qv::DataSchema numbered;
    numbered.currentVersion = "only";
    numbered.versions["only"] = qv::DataFieldSet();
    setup.dataSchemas["5"] = numbered;
    qv::currentSetup.store(&setup);
    qv::setSaveFolder(folder.path().string() + "/");
    qv::registerDataApi(lua.L);
  }
  ~DataApiThreaded() override {
    qv::drainDataJobs();
    qv::setDataJobFiles(nullptr);
    qv::currentSetup.store(nullptr);
    qv::setSaveFolder("");
  }
  bool has(const std::string& name) const { return fs::exists(folder.path() / name); }

  qvtest::TempFolder folder;
  qv::GameSetup setup;
  qvtest::LuaTestState lua;
};

TEST_F(DataApiThreaded, ASaveThenALoadOfOneFileRoundTripInOrder) {
  EXPECT_EQ(lua.run("local d = getDefaultData('save')\n"
                    "d.best = 99; d.scores = {3, 1, 2}; d.name = 'hero'; d.bag = {gold = 5, {x = 1.5}}\n"
                    "save = startDataSave('slot', 'save', d)\n"
                    "load = startDataLoad('slot', 'save')\n"
                    "assert(isDataReady() == false, 'jobs are running')\n"
                    "while not load.done do end\n"
                    "assert(save.done and save.success and save.missing == nil)\n"
                    "assert(load.success and load.version == 'v2')\n"
                    "local t = load.data\n"
                    "assert(t.on == true and t.best == 99 and t.name == 'hero')\n"
                    "assert(#t.scores == 3 and t.scores[1] == 3 and t.scores[3] == 2)\n"
                    "assert(t.bag.gold == 5 and t.bag[1].x == 1.5)\n"
                    "assert(isDataReady() == true)\n"),
            "");
  EXPECT_TRUE(has("slot.qvs"));
}

// The real file system, with the data name "busy" held by another copy of the game for
// longer than a job waits.
class BusyName : public qv::SaveFiles {
 public:
  int lock(const std::string& path, int& handle, const std::atomic<bool>* stop) override {
    if (path.ends_with("/busy.qvsl")) return EWOULDBLOCK;
    return SaveFiles::lock(path, handle, stop);
  }
};

TEST_F(DataApiThreaded, ResultsNameWhatEachJobFound) {
  BusyName files;
  qv::setDataJobFiles(&files);
  const std::string busy = qv::encodeDataFile("save", "v1", qv::DataFieldSet(), {});
  qvtest::writeFile(folder.path() / "busy.qvs", busy);
  qvtest::writeFile(folder.path() / "newer.qvs", qv::encodeDataFile("save", "v9", saveFields(), {}));
  qvtest::writeFile(folder.path() / "broken.qvs", "junk");
  qvtest::writeFile(folder.path() / "old.qvs", qv::encodeDataFile("save", "v1", qv::DataFieldSet(), {}));
  qvtest::writeFile(folder.path() / "12.qvs", "to delete");
  qvtest::writeFile(folder.path() / "12.qvsb", "to delete");
  EXPECT_EQ(lua.run("local function wait(r) while not r.done do end return r end\n"
                    "local r = wait(startDataLoad('absent', 'save'))\n"
                    "assert(r.missing and r.success == nil and r.version == nil and r.data == nil)\n"
                    "r = wait(startDataLoad('newer', 'save'))\n"
                    "assert(r.badVersion and r.data == nil)\n"
                    "r = wait(startDataLoad('broken', 'save'))\n"
                    "assert(r.corrupt and r.data == nil)\n"
                    "r = wait(startDataLoad('old', 'save'))\n"
                    "assert(r.success and r.version == 'v1' and next(r.data) == nil)\n"
                    "r = wait(startDataDelete(12))\n"
                    "assert(r.success)\n"
                    "r = wait(startDataSave(nil, 5, {}))\n"
                    "assert(r.success)\n"
                    // A save is there, though this copy cannot have it now: not "missing",
                    // which would let the script start afresh over it.
                    "r = wait(startDataLoad('busy', 'save'))\n"
                    "assert(r.badVersion and r.missing == nil and r.data == nil)\n"
                    "r = wait(startDataSave('busy', 'save', {scores = {}}))\n"
                    "assert(r.missing and r.success == nil)\n"),
            "");
  EXPECT_FALSE(has("12.qvs") || has("12.qvsb"));
  EXPECT_TRUE(has(".qvs")) << "a nil name is the empty name";
  EXPECT_EQ(qvtest::readFile(folder.path() / "busy.qvs"), busy);
  EXPECT_NE(lua.log().find("Could not lock '" + folder.path().string() + "/busy.qvsl'"), std::string::npos) << lua.log();
}

// Every file step fails as on a full disk.
class FullDisk : public qv::SaveFiles {
 public:
  int create(const std::string&, int&) override { return ENOSPC; }
};

TEST_F(DataApiThreaded, ASaveWhoseFileStepsFailIsMissing) {
  FullDisk full;
  qv::setDataJobFiles(&full);
  EXPECT_EQ(lua.run("local r = startDataSave('slot', 'save', {scores = {}})\n"
                    "while not r.done do end\n"
                    "assert(r.missing and r.success == nil)\n"),
            "");
  EXPECT_FALSE(has("slot.qvs") || has("slot.qvst"));
  EXPECT_NE(lua.log().find("No space left on device"), std::string::npos) << lua.log();
}

TEST_F(DataApiThreaded, ASaveLargerThanALoadReadsIsRefusedAndKeepsTheLastSave) {
  EXPECT_EQ(lua.run("local r = startDataSave('slot', 'save', {best = 7, scores = {}, bag = {}})\n"
                    "while not r.done do end\n"
                    "assert(r.success)\n"
                    "r = startDataSave('slot', 'save', {best = 8, scores = {}, bag = {s = string.rep('x', 65 * 2^20)}})\n"
                    "while not r.done do end\n"
                    "assert(r.missing and r.success == nil, 'a save that would load as corrupt')\n"
                    "r = startDataLoad('slot', 'save')\n"
                    "while not r.done do end\n"
                    "assert(r.success and r.data.best == 7)\n"),
            "");
  EXPECT_NE(lua.log().find("Could not save '" + folder.path().string() + "/slot.qvs': its "), std::string::npos)
      << lua.log();
  EXPECT_FALSE(has("slot.qvsb")) << "nothing was moved";
}

// The real file system while `out` is false; while it is true, reading a save and making
// a save's temporary file need more memory than there is.
class MemoryOut : public qv::SaveFiles {
 public:
  int readAll(const std::string& path, std::string& bytes, uint64_t maxBytes, const std::atomic<bool>* stop) override {
    if (out.load()) throw std::bad_alloc();
    return SaveFiles::readAll(path, bytes, maxBytes, stop);
  }
  int create(const std::string& path, int& handle) override {
    if (out.load()) throw std::bad_alloc();
    return SaveFiles::create(path, handle);
  }
  std::atomic<bool> out{true};
};

// A job that runs out of memory on its worker fails alone: it reads missing and oom, the
// log says what was being done, its name's lock is let go, the save on disk stays, and
// the next jobs of the name run as usual. (The worker's bad_alloc ended the process.)
TEST_F(DataApiThreaded, AJobThatRunsOutOfMemoryFailsAloneAndTheJobsAfterItWork) {
  MemoryOut files;
  qv::setDataJobFiles(&files);
  const std::string kept = qv::encodeDataFile("save", "v1", qv::DataFieldSet(), {});
  qvtest::writeFile(folder.path() / "slot.qvs", kept);
  EXPECT_EQ(lua.run("local function wait(r) while not r.done do end return r end\n"
                    "local r = wait(startDataLoad('slot', 'save'))\n"
                    "assert(r.missing and r.oom and r.success == nil and r.data == nil)\n"
                    "r = wait(startDataSave('slot', 'save', {scores = {}}))\n"
                    "assert(r.missing and r.oom and r.success == nil)\n"),
            "");
  EXPECT_NE(lua.log().find("ERROR: OOM while loading 'slot.qvs'"), std::string::npos) << lua.log();
  EXPECT_NE(lua.log().find("ERROR: OOM while saving 'slot.qvs'"), std::string::npos) << lua.log();
  EXPECT_EQ(qvtest::readFile(folder.path() / "slot.qvs"), kept);
  EXPECT_FALSE(has("slot.qvsl")) << "the lock went with the job";
  files.out.store(false);
  EXPECT_EQ(lua.run("local function wait(r) while not r.done do end return r end\n"
                    "local r = wait(startDataSave('slot', 'save', {best = 4, scores = {}}))\n"
                    "assert(r.success and r.oom == nil)\n"
                    "r = wait(startDataLoad('slot', 'save'))\n"
                    "assert(r.success and r.oom == nil and r.data.best == 4)\n"),
            "");
}

// The first save held at its lock as HeldFiles holds it, and every save's temporary
// file needing more memory than there is.
class HeldAndOutOfMemory : public HeldFiles {
 public:
  int create(const std::string&, int&) override { throw std::bad_alloc(); }
};

// Saves queued behind one at work are merged into the last of them; when that one runs
// out of memory, every request it wrote for reads missing and oom, not only its own.
TEST_F(DataApiThreaded, TheRequestsOfSavesMergedIntoASaveThatRanOutOfMemoryReadOom) {
  HeldAndOutOfMemory files;
  qv::setDataJobFiles(&files);
  ASSERT_EQ(lua.run("first = startDataSave('slot', 'save', {best = 1, scores = {}})\n"), "");
  files.waitUntilHolding();
  ASSERT_EQ(lua.run("saves = {}\n"
                    "for i = 2, 4 do saves[i] = startDataSave('slot', 'save', {best = i, scores = {}}) end\n"),
            "");
  files.release();
  EXPECT_EQ(lua.run("while not saves[4].done do isDataReady() end\n"
                    "assert(first.missing and first.oom)\n"
                    "for i = 2, 4 do assert(saves[i].done and saves[i].missing and saves[i].oom, i) end\n"),
            "");
  EXPECT_EQ(files.writes.load(), 0);
}

// The state's own allocator, with growth refused on demand: blocks past `largest` bytes,
// or (with `refuseAll`) every one.
class LuaMemoryLimit {
 public:
  explicit LuaMemoryLimit(lua_State* L) : L_(L) {
    previous_ = lua_getallocf(L, &previousData_);
    lua_setallocf(L, &LuaMemoryLimit::allocate, this);
  }
  ~LuaMemoryLimit() { lua_setallocf(L_, previous_, previousData_); }
  size_t largest = SIZE_MAX;
  bool refuseAll = false;

 private:
  static void* allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    auto& limit = *static_cast<LuaMemoryLimit*>(self);
    const bool grows = newSize > (block ? oldSize : 0);
    if (grows && (limit.refuseAll || newSize > limit.largest)) return nullptr;
    return limit.previous_(limit.previousData_, block, oldSize, newSize);
  }
  lua_State* L_;
  lua_Alloc previous_ = nullptr;
  void* previousData_ = nullptr;
};

// A load whose table cannot be built for want of Lua memory reads missing and oom, never
// success without data (the next save would have lost the player's progress); once the
// memory is back the same file loads.
TEST_F(DataApiThreaded, ALoadWhoseTableRunsOutOfLuaMemoryReadsMissingAndOom) {
  ASSERT_EQ(lua.run("local scores = {}\n"
                    "for i = 1, 60000 do scores[i] = i end\n"
                    "local r = startDataSave('slot', 'save', {best = 3, scores = scores})\n"
                    "while not r.done do end\n"
                    "assert(r.success)\n"),
            "");
  LuaMemoryLimit limit(lua.L);
  limit.largest = 256 << 10;  // the scores' 60000 slots need about 1 MB
  EXPECT_EQ(lua.run("local r = startDataLoad('slot', 'save')\n"
                    "while not r.done do end\n"
                    "assert(r.missing and r.oom, 'missing and oom')\n"
                    "assert(r.success == nil and r.data == nil and r.version == nil, 'no part of a success')\n"),
            "");
  EXPECT_NE(lua.log().find("ERROR: OOM while delivering 'slot.qvs'"), std::string::npos) << lua.log();
  limit.largest = SIZE_MAX;
  EXPECT_EQ(lua.run("local r = startDataLoad('slot', 'save')\n"
                    "while not r.done do end\n"
                    "assert(r.success and r.oom == nil and r.data.best == 3 and #r.data.scores == 60000)\n"),
            "");
}

// A delivery that finds no memory at all, not even for the plain result, leaves the job
// for the next pump: the request is done then, instead of never. The script filled the
// result table's room, so that every key set needs memory.
TEST_F(DataApiThreaded, ADeliveryWithNoMemoryAtAllIsDoneByTheNextPump) {
  ASSERT_EQ(lua.run("local r = startDataSave('slot', 'save', {best = 3, scores = {}})\n"
                    "while not r.done do end\n"
                    "load = startDataLoad('slot', 'save')\n"
                    "results = rawget(load, 'D_')\n"
                    "for i = 1, 4 do results['k' .. i] = i end\n"),
            "");
  lua.clearLog();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool failed = false;
  {
    LuaMemoryLimit limit(lua.L);
    // Until the load has finished on its worker and its delivery failed, pumping as the
    // frame's update does, outside any protected call.
    while (!failed && std::chrono::steady_clock::now() < deadline) {
      limit.refuseAll = true;
      qv::pumpDataJobs(lua.L);
      limit.refuseAll = false;
      failed = lua.log().find("WARNING: not enough memory") != std::string::npos;
      if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(failed) << lua.log();
  EXPECT_EQ(lua.run("assert(rawget(results, 'done') == nil, 'not done without its result')\n"
                    "qv_pumped = isDataReady()\n"
                    "assert(rawget(results, 'done') and load.missing and load.oom and load.data == nil)\n"
                    "assert(qv_pumped, 'nothing is left running')\n"),
            "");
}

// The real file system, whose reads wait until they are told to stop (or a minute).
class EndlessReads : public qv::SaveFiles {
 public:
  int readAll(const std::string& path, std::string& bytes, uint64_t maxBytes, const std::atomic<bool>* stop) override {
    started.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stop != nullptr && !stop->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int error = SaveFiles::readAll(path, bytes, maxBytes, stop);
    stopped.store(error == ECANCELED);
    return error;
  }
  std::atomic<bool> started{false}, stopped{false};
};

TEST_F(DataApiThreaded, ALoadStillReadingWhenTheGameEndsStopsAndMovesNothing) {
  EndlessReads files;
  qv::setDataJobFiles(&files);
  qvtest::writeFile(folder.path() / "slot.qvs", "junk");
  const std::string backup = qv::encodeDataFile("save", "v1", qv::DataFieldSet(), {});
  qvtest::writeFile(folder.path() / "slot.qvsb", backup);
  EXPECT_EQ(lua.run("startDataLoad('slot', 'save')"), "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!files.started.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(files.started.load());
  const auto drained = std::chrono::steady_clock::now();
  qv::drainDataJobs();
  EXPECT_LT(std::chrono::steady_clock::now() - drained, std::chrono::seconds(30)) << "the end waited for the read";
  EXPECT_TRUE(files.stopped.load());
  EXPECT_EQ(qvtest::readFile(folder.path() / "slot.qvs"), "junk");
  EXPECT_EQ(qvtest::readFile(folder.path() / "slot.qvsb"), backup);
}

TEST_F(DataApiThreaded, BadArgumentsRaiseTheEngineMessages) {
  const struct {
    const char* code;
    std::string error;
  } cases[] = {
      {"startDataSave('a', 'save', 5)", "test:1: startDataSave: invalid data"},
      {"startDataSave('a/b', 'save', {})", "test:1: startDataSave: invalid data name a/b: it holds the character '/'"},
      {"startDataSave('../up', 'save', {})", "test:1: startDataSave: invalid data name ../up: it holds the character '/'"},
      {"startDataLoad(' a', 'save')", "test:1: startDataLoad: invalid data name  a: it starts or ends with whitespace"},
      {"startDataDelete('a:b')", "test:1: startDataDelete: invalid data name a:b: it holds the character ':'"},
      {"startDataDelete('caf\\195\\169')", "test:1: startDataDelete: invalid data name caf\xc3\xa9: it holds a control or non-ASCII byte"},
      {"startDataLoad(string.rep('n', 251), 'save')",
       "test:1: startDataLoad: invalid data name " + std::string(251, 'n') + ": it is 251 bytes long, the limit is 250"},
      {"startDataLoad('a', 'nope')", "test:1: startDataLoad: unknown schema nope"},
      {"startDataSave('a', {}, {})", "test:1: startDataSave: unknown schema "},
      {"getDefaultData(nil)", "test:1: getDefaultData: unknown schema "},
      {"startDataSave('a', 'save', {scores = 3})", "test:1: startDataSave: scores must be list"},
  };
  for (const auto& c : cases) EXPECT_EQ(lua.run(c.code), c.error) << c.code;
  EXPECT_EQ(lua.run("assert(next(getDefaultData(5)) == nil)"), "") << "a number names the schema of its digits";
  EXPECT_EQ(lua.run("assert(not pcall(setmetatable, startDataDelete('x'), {}), 'the request metatable is protected')"),
            "");
  qv::drainDataJobs();
  EXPECT_FALSE(has("a.qvs") || has("up.qvs"));
}

TEST_F(DataApiThreaded, JobsOfOneFileNeverOverlapAndFilesRunInParallel) {
  WatchingFiles watching;
  qv::setDataJobFiles(&watching);
  EXPECT_EQ(lua.run("requests = {}\n"
                    "for round = 1, 12 do\n"
                    "  for file = 1, 6 do\n"
                    "    requests[#requests + 1] = startDataSave('file' .. file, 'save', {best = round, scores = {}})\n"
                    "  end\n"
                    "end\n"
                    "for _, r in ipairs(requests) do while not r.done do end assert(r.success) end\n"
                    "for file = 1, 6 do\n"
                    "  local r = startDataLoad('file' .. file, 'save')\n"
                    "  while not r.done do end\n"
                    "  assert(r.data.best == 12, 'the last save of each file is its current one')\n"
                    "end\n"),
            "");
  EXPECT_FALSE(watching.overlapped) << "two jobs of one file ran at once";
  EXPECT_LE(watching.maxAtOnce, qv::dataJobThreads);
  EXPECT_LE(watching.threadCount(), size_t(qv::dataJobThreads)) << "the pool stays bounded";
  const std::string previous = qvtest::readFile(folder.path() / "file3.qvsb");
  qv::DataValues values;
  qv::DataFileRead read;
  ASSERT_EQ(qv::decodeDataFile(previous, "save", setup.dataSchemas["save"], values, read), qv::DataSuccess);
  // Saves queued behind one at work are written once, as the newest: the backup holds an
  // earlier round, whichever was on the disk before the last write.
  EXPECT_GE(values.integers.at(0), 1);
  EXPECT_LE(values.integers.at(0), 11);
}

TEST_F(DataApiThreaded, FinalisersThatAskForResultsDuringDeliveryDoNotDeadlock) {
  // A chain of finalisers, each leaving the next object to finalise, is pending at
  // every collection; delivering a big table allocates enough to run the collector in
  // the middle of it, and every finaliser calls back into the job pump. The collector
  // works in small steps with no pause, so it runs throughout.
  lua_gc(lua.L, LUA_GCINC, 1, 400, 1);
  EXPECT_EQ(lua.run("bag = {}\n"
                    "for i = 1, 3000 do bag[i] = {i = i, s = 'x' .. i} end\n"
                    "local s = startDataSave('big', 'save', {bag = bag, scores = {}})\n"
                    "while not s.done do end\n"
                    "bag = nil; collectgarbage()\n"
                    "finalised, during, half, stop = 0, 0, 0, false\n"
                    "local load = startDataLoad('big', 'save')\n"
                    "local results = rawget(load, 'D_')\n"
                    "local function chain()\n"
                    "  setmetatable({}, {__gc = function()\n"
                    "    finalised = finalised + 1\n"
                    "    if rawget(results, 'done') and not rawget(results, 'data') then half = half + 1 end\n"
                    "    local ready = isDataReady() or load.done\n"
                    "    if not stop then chain() end\n"
                    "  end})\n"
                    "end\n"
                    "chain()\n"
                    // Only a delivery allocates in this loop, so the finalisers that run
                    // inside the call that delivered ran while the results were made.
                    "while not rawget(results, 'done') do\n"
                    "  local before = finalised\n"
                    "  isDataReady()\n"
                    "  if rawget(results, 'done') then during = finalised - before end\n"
                    "end\n"
                    "stop = true\n"
                    "assert(load.success and #load.data.bag == 3000 and load.data.bag[3000].s == 'x3000')\n"),
            "");
  EXPECT_GT(lua.number("during"), 0) << "no finaliser ran while the results were delivered; " << lua.log();
  EXPECT_EQ(lua.number("half"), 0) << "a finaliser found the load done without its data";
}

// Saves of one name queued one after another are written once, with the newest data;
// every request is done with that save's result, and the backup keeps the save before.
TEST_F(DataApiThreaded, QueuedSavesOfOneNameWriteOnlyTheNewestData) {
  HeldFiles held;
  qv::setDataJobFiles(&held);
  ASSERT_EQ(lua.run("first = startDataSave('slot', 'save', {best = 1, scores = {}})\n"), "");
  held.waitUntilHolding();
  ASSERT_EQ(lua.run("saves = {}\n"
                    "for i = 2, 1000 do saves[i] = startDataSave('slot', 'save', {best = i, scores = {}}) end\n"
                    "other = startDataSave('other', 'save', {best = 7, scores = {}})\n"),
            "");
  held.release();
  EXPECT_EQ(lua.run("while not saves[1000].done do isDataReady() end\n"
                    "assert(first.success, 'the first save was written')\n"
                    "for i = 2, 1000 do\n"
                    "  assert(rawget(saves[i], 'D_').done and saves[i].success and saves[i].missing == nil, i)\n"
                    "end\n"
                    "while not other.done do isDataReady() end\n"
                    "assert(other.success)\n"),
            "");
  EXPECT_EQ(held.writes.load(), 3) << "the first save, the newest of those queued behind it, and the other name";
  qv::DataValues current, backup;
  qv::DataFileRead read;
  ASSERT_EQ(qv::decodeDataFile(qvtest::readFile(folder.path() / "slot.qvs"), "save", setup.dataSchemas["save"],
                               current, read),
            qv::DataSuccess);
  EXPECT_EQ(current.integers.at(0), 1000);
  ASSERT_EQ(qv::decodeDataFile(qvtest::readFile(folder.path() / "slot.qvsb"), "save", setup.dataSchemas["save"],
                               backup, read),
            qv::DataSuccess);
  EXPECT_EQ(backup.integers.at(0), 1);
}

// A save queued between a load and another save is not merged past the load: the load
// reads the data saved before it.
TEST_F(DataApiThreaded, ALoadBetweenSavesOfItsNameReadsTheSaveBeforeIt) {
  HeldFiles held;
  qv::setDataJobFiles(&held);
  ASSERT_EQ(lua.run("startDataSave('slot', 'save', {best = 1, scores = {}})\n"), "");
  held.waitUntilHolding();
  ASSERT_EQ(lua.run("a = startDataSave('slot', 'save', {best = 2, scores = {}})\n"
                    "b = startDataSave('slot', 'save', {best = 3, scores = {}})\n"
                    "load = startDataLoad('slot', 'save')\n"
                    "c = startDataSave('slot', 'save', {best = 4, scores = {}})\n"
                    "d = startDataSave('slot', 'save', {best = 5, scores = {}})\n"),
            "");
  held.release();
  EXPECT_EQ(lua.run("while not d.done do isDataReady() end\n"
                    "assert(a.success and b.success and c.success and d.success)\n"
                    "assert(load.success and load.data.best == 3, tostring(load.data and load.data.best))\n"),
            "");
  EXPECT_EQ(held.writes.load(), 3);
}

// A stop signal while the saves drain at the end: the save at work is finished, the
// queued ones are given up with one warning, and the drain ends.
TEST_F(DataApiThreaded, AStopSignalDuringTheDrainEndsItAfterTheSaveAtWork) {
  HeldFiles held(true);
  qv::setDataJobFiles(&held);
  ASSERT_EQ(lua.run("startDataSave('a', 'save', {best = 1, scores = {}})\n"), "");
  held.waitUntilHolding();
  ASSERT_EQ(lua.run("for i = 1, 3 do startDataSave('a', 'save', {best = i, scores = {}}) end\n"
                    "for i = 1, 40 do startDataSave('name' .. i, 'save', {best = i, scores = {}}) end\n"
                    "startDataDelete('gone')\n"),
            "");
  qvtest::LogCapture log;
  std::thread drain([] { qv::drainDataJobs(); });
  qv::stopDataDrain();
  held.release();
  drain.join();
  EXPECT_TRUE(has("a.qvs")) << "the save at work was finished";
  int written = 0;
  for (int i = 1; i <= 40; ++i) written += has("name" + std::to_string(i) + ".qvs");
  // The other workers each held a job at its lock when the signal came.
  EXPECT_LE(written, qv::dataJobThreads - 1);
  EXPECT_FALSE(has("name40.qvs"));
  const std::string text = log.text();
  EXPECT_NE(text.find("WARNING: A stop signal ended the saving: "), std::string::npos) << text;
  EXPECT_NE(text.find(" queued saves and deletes were not carried out"), std::string::npos) << text;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_NE(entry.path().extension(), ".qvst") << entry.path();
}

// A stop signal during the drain gives up the jobs that were started but not yet taken by
// a worker. When such a job was the only one running (one name saved again and again, the
// usual autosave), the drain waited for a job to finish that no longer existed. The window
// lies between the drain's look at the jobs and a worker taking the job: it is widest for
// the first job after a drain, whose worker thread is only being made, so every round
// starts one; the drain's thread is ready before it, and the stop comes a little later
// each round.
TEST_F(DataApiThreaded, AStopSignalThatDropsTheOnlyStartedJobEndsTheDrain) {
  using Clock = std::chrono::steady_clock;
  const auto testEnd = Clock::now() + std::chrono::seconds(8);
  int rounds = 0;
  for (; rounds < 400 && Clock::now() < testEnd; ++rounds) {
    std::atomic<bool> go{false}, drained{false};
    std::thread drain([&] {
      while (!go.load()) std::this_thread::yield();
      qv::drainDataJobs();
      drained.store(true);
    });
    ASSERT_EQ(lua.run("startDataSave('autosave', 'save', {best = 1, scores = {}})"), "");
    go.store(true);
    const auto stopAt = Clock::now() + std::chrono::microseconds(rounds % 25 * 4);
    while (Clock::now() < stopAt) {
    }
    qv::stopDataDrain();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!drained.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!drained.load()) {
      ADD_FAILURE() << "the drain still waited 30 s after the stop, in round " << rounds + 1;
      // A job of another name, started here, finishes and wakes the drain, so the test ends.
      EXPECT_EQ(lua.run("startDataDelete('rescue')"), "");
      drain.join();
      break;
    }
    drain.join();
  }
  EXPECT_GT(rounds, 0);
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_NE(entry.path().extension(), ".qvst") << entry.path();
}

// The real file system, with every job held at its lock until all the workers are there,
// so that what the jobs do next (the first look into a folder) runs on all of them at
// once; with `refuse`, the locks then fail as in a folder that cannot be written.
class LocksTakenTogether : public qv::SaveFiles {
 public:
  explicit LocksTakenTogether(bool refuse) : refuse_(refuse) {}
  int lock(const std::string& path, int& handle, const std::atomic<bool>* stop) override {
    {
      std::unique_lock lock(mutex_);
      ++arrived_;
      together_.notify_all();
      together_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= qv::dataJobThreads; });
    }
    if (refuse_) return EACCES;
    return SaveFiles::lock(path, handle, stop);
  }

 private:
  const bool refuse_;
  std::mutex mutex_;
  std::condition_variable together_;
  int arrived_ = 0;
};

// The first save into a folder looks for the temporary files of dead processes, and the
// first load that cannot lock says so: once per folder, whichever worker comes first. The
// workers all come at once here, to the set that remembers the folders.
TEST_F(DataApiThreaded, TheFirstJobsInAFolderOnAllWorkersAtOnceLookAtItOnce) {
  const std::string stale = ".2147483000-1.qvst";  // no process has that id
  qvtest::writeFile(folder.path() / stale, "left by a killed save");
  LocksTakenTogether together(false);
  qv::setDataJobFiles(&together);
  EXPECT_EQ(lua.run("local saves = {}\n"
                    "for i = 1, 4 do saves[i] = startDataSave('name' .. i, 'save', {best = i, scores = {}}) end\n"
                    "for i = 1, 4 do while not saves[i].done do end assert(saves[i].success, i) end\n"),
            "");
  EXPECT_FALSE(has(stale)) << "the stale temporary file stayed";
  qv::drainDataJobs();

  const fs::path unlocked = folder.path() / "unlocked";
  fs::create_directories(unlocked);
  qv::setSaveFolder(unlocked.string() + "/");
  LocksTakenTogether refusing(true);
  qv::setDataJobFiles(&refusing);
  lua.clearLog();
  EXPECT_EQ(lua.run("local loads = {}\n"
                    "for i = 1, 4 do loads[i] = startDataLoad('name' .. i, 'save') end\n"
                    "for i = 1, 4 do while not loads[i].done do end assert(loads[i].missing, i) end\n"),
            "");
  const std::string text = lua.log();
  const std::string warning = "WARNING: Reading the saves in '" + unlocked.string() + "/' without their locks: ";
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "said more than once\n" << text;
}

TEST_F(DataApiThreaded, TheDrainFinishesSavesAndDeletesAndDropsLoads) {
  WatchingFiles watching;
  qv::setDataJobFiles(&watching);
  qvtest::writeFile(folder.path() / "gone.qvs", "x");
  qvtest::writeFile(folder.path() / "kept.qvsb", qv::encodeDataFile("save", "v1", qv::DataFieldSet(), {}));
  EXPECT_EQ(lua.run("for i = 1, 5 do startDataSave('queued', 'save', {best = i, scores = {}}) end\n"
                    "startDataDelete('gone')\n"
                    "startDataSave('kept', 'save', {best = 1, scores = {}})\n"
                    "startDataLoad('queued', 'save')\n"),
            "");
  // The game has ended: no Lua state hears results any more.
  qv::drainDataJobs();
  EXPECT_EQ(watching.reads.load(), 0) << "a load queued at the end is not run";
  EXPECT_FALSE(has("gone.qvs"));
  EXPECT_TRUE(has("kept.qvs") && has("kept.qvsb"));
  qv::DataValues values;
  qv::DataFileRead read;
  ASSERT_EQ(qv::decodeDataFile(qvtest::readFile(folder.path() / "queued.qvs"), "save", setup.dataSchemas["save"],
                               values, read),
            qv::DataSuccess);
  EXPECT_EQ(values.integers.at(0), 5) << "the newest of the queued saves was written";
}

}  // namespace
