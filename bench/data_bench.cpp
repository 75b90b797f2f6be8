// A save of a 10000-field record with everything the safe form needs (encoding, a
// temporary file written and synced, two renames, the folder synced) against the floor:
// the same bytes written once with write and fsync. And the load of the same record; and
// the game thread's cost of a request while thousands of names wait in the queue.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lua.hpp>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "data/data_file.h"
#include "data/data_jobs.h"
#include "quick.h"
#include "resources/game_sources.h"

namespace {

// 10000 fields: a third numbers, a third strings, a third integer lists of 8 elements.
struct BigRecord {
  qv::DataFieldSet set;
  qv::DataSchema schema;
  qv::DataValues values;
  std::string folder;

  BigRecord() {
    for (int i = 0; i < 10000; ++i) {
      const std::string name = "field" + std::to_string(i);
      if (i % 3 == 0) {
        set.f64Fields.push_back({name, 0, false});
        values.numbers.push_back(i * 0.5);
      } else if (i % 3 == 1) {
        set.stringFields.push_back({name, "", false});
        values.strings.push_back("value of " + name);
      } else {
        set.i32Fields.push_back({name, 0, true});
        values.integerLists.push_back({i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7});
      }
    }
    schema.currentVersion = "v1";
    schema.versions["v1"] = set;
    // On the disk the build lives on, so the syncs are real.
    folder = (std::filesystem::current_path() / "data-bench-folder").string() + "/";
    std::filesystem::create_directories(folder);
  }
  ~BigRecord() { std::filesystem::remove_all(folder); }
  std::string bytes() const { return qv::encodeDataFile("save", "v1", set, values); }
};

BigRecord& bigRecord() {
  static BigRecord record;
  return record;
}

void BM_DataSaveSafe(benchmark::State& state) {
  BigRecord& record = bigRecord();
  for (auto _ : state) {
    const std::string bytes = record.bytes();
    if (qv::saveDataFile(qv::systemSaveFiles(), record.folder, "big.qvs", bytes) != qv::DataSuccess)
      state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.bytes().size()));
}
BENCHMARK(BM_DataSaveSafe)->Unit(benchmark::kMillisecond);

void BM_DataWriteAndSyncFloor(benchmark::State& state) {
  BigRecord& record = bigRecord();
  const std::string bytes = record.bytes();
  const std::string path = record.folder + "floor.qvs";
  for (auto _ : state) {
    int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle < 0 || ::write(handle, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(handle) != 0)
      state.SkipWithError("write failed");
    ::close(handle);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DataWriteAndSyncFloor)->Unit(benchmark::kMillisecond);

// Both in turn within one loop, so the disk's changing load falls on both alike: the
// counter "ratio" is the safe save's time over the floor's.
void BM_DataSaveOverFloor(benchmark::State& state) {
  BigRecord& record = bigRecord();
  const std::string floorPath = record.folder + "floor.qvs";
  double saveSeconds = 0, floorSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string bytes = record.bytes();
    if (qv::saveDataFile(qv::systemSaveFiles(), record.folder, "big.qvs", bytes) != qv::DataSuccess)
      state.SkipWithError("save failed");
    auto middle = std::chrono::steady_clock::now();
    int handle = ::open(floorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle < 0 || ::write(handle, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(handle) != 0)
      state.SkipWithError("write failed");
    ::close(handle);
    auto end = std::chrono::steady_clock::now();
    saveSeconds += std::chrono::duration<double>(middle - start).count();
    floorSeconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["ratio"] = floorSeconds > 0 ? saveSeconds / floorSeconds : 0;
}
BENCHMARK(BM_DataSaveOverFloor)->Unit(benchmark::kMillisecond);

void BM_DataEncodeOnly(benchmark::State& state) {
  BigRecord& record = bigRecord();
  for (auto _ : state) benchmark::DoNotOptimize(record.bytes());
}
BENCHMARK(BM_DataEncodeOnly)->Unit(benchmark::kMillisecond);

void BM_DataLoad(benchmark::State& state) {
  BigRecord& record = bigRecord();
  qv::saveDataFile(qv::systemSaveFiles(), record.folder, "load.qvs", record.bytes());
  for (auto _ : state) {
    qv::DataValues values;
    qv::DataFileRead read;
    if (qv::loadDataFile(qv::systemSaveFiles(), record.folder, "load.qvs", "save", record.schema, values, read) !=
        qv::DataSuccess)
      state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_DataLoad)->Unit(benchmark::kMillisecond);

// Files whose locks are held until the benchmark lets go, as by another copy of the game
// or a disk slower than the game, and which then take no time: every request made while
// they are held waits in the queue, and only the queue is timed.
class HeldLocks : public qv::SaveFiles {
 public:
  int lock(const std::string&, int& handle, const std::atomic<bool>*) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
    handle = 0;
    return 0;
  }
  void unlock(const std::string&, int) override {}
  int create(const std::string&, int& handle) override {
    handle = 0;
    return 0;
  }
  int write(int, const void*, size_t) override { return 0; }
  int sync(int) override { return 0; }
  int close(int) override { return 0; }
  int rename(const std::string&, const std::string&, bool) override { return 0; }
  int syncFolder(const std::string&) override { return 0; }
  int remove(const std::string&) override { return 0; }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// The game thread's seconds for `saves` save requests spread over `names` data names, as
// startDataSave makes them (queue, then pump), while no job can finish.
double secondsToRequest(lua_State* L, HeldLocks& files, const qv::DataSchema& schema, int names, int saves) {
  files.hold();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < saves; ++i) {
    qv::DataJob job;
    job.fileName = "name" + std::to_string(i % names) + ".qvs";
    job.schemaName = "save";
    job.schema = &schema;
    job.values = std::make_unique<qv::DataValues>();
    qv::queueDataJob(std::move(job));
    qv::pumpDataJobs(L);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  files.release();
  qv::drainDataJobs();
  return seconds;
}

// Requests five to a name, at two sizes ten times apart: the counter "ratio10x" is the
// larger run's time over the smaller's. A request that walked every queued name would make
// it near 100; one that costs the same whatever waits, near 10.
void BM_DataRequestsBehindAFullQueue(benchmark::State& state) {
  BigRecord& record = bigRecord();  // its folder
  qv::DataSchema schema;
  schema.currentVersion = "v1";
  schema.versions["v1"] = qv::DataFieldSet();
  HeldLocks files;
  qv::setDataJobFiles(&files);
  qv::setSaveFolder(record.folder);
  lua_State* L = luaL_newstate();
  const int saves = qvbench::quickOr(100, 1000);
  double small = 0, large = 0;
  for (auto _ : state) {
    small += secondsToRequest(L, files, schema, saves / 5, saves);
    large += secondsToRequest(L, files, schema, saves * 2, saves * 10);
  }
  lua_close(L);
  qv::setSaveFolder("");
  qv::setDataJobFiles(nullptr);
  state.counters["ratio10x"] = small > 0 ? large / small : 0;
  state.counters["requestMicroseconds"] = large * 1e6 / double(state.iterations() * saves * 10);
}
BENCHMARK(BM_DataRequestsBehindAFullQueue)->Unit(benchmark::kMillisecond);

}  // namespace
