#include "data/data_jobs.h"

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/out_of_memory.h"
#include "data/lua_data_values.h"
#include "resources/game_sources.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// A data name's jobs. The entry lives while a job of the name is queued or running.
struct NameJobs {
  std::list<DataJob> waiting;  // queued, not started
  bool running = false;        // a job of the name started and was not yet delivered
  // The name, in a node made with the entry: while the name waits for a start it lends
  // the node to `startable`, so marking it allocates nothing.
  std::list<std::string> mark;
};

// A job lives in one list node from its queueing (on the game thread, inside the native
// that asked for it, where running out of memory is a Lua error) to its delivery: it
// moves between the lists by splicing, so starting, filing a finished job on its worker
// and taking it for delivery allocate nothing.
struct DataJobState {
  // dataJobMutex: guards every member below. It is never held while Lua runs or a job
  // body works on files, and no other lock is taken under it (the log's excepted).
  std::mutex mutex;
  std::map<std::string, NameJobs> names;  // dataJobQueues and runningDataJobs, by file name
  size_t runningCount = 0;                // entries with `running` set
  std::list<std::string> startable;       // names with jobs waiting and none running
  std::list<DataJob> finished;            // finishedDataJobs: body ended
  std::list<DataJob> ready;               // started, waiting for a worker
  std::condition_variable workReady;      // `ready` grew, or `stopping` was set
  std::condition_variable jobFinished;    // `finished` grew, or a dropped job stopped running
  std::vector<std::thread> workers;
  size_t idleWorkers = 0;  // waiting on workReady
  bool stopping = false;
  SaveFiles* files = nullptr;
  // Jobs queued and not yet delivered or dropped. Changed under the mutex; read without
  // it by the pump, so a step with no save-data work takes no lock.
  std::atomic<int> outstanding{0};
  // Set while the jobs drain at the end: a load still reading has nobody to deliver to,
  // and ends at once so that a stop signal ends the engine (read without the mutex).
  std::atomic<bool> loadsStopped{false};
  // A stop signal came after the game ended: what is queued is not written, and a save or
  // delete waiting for another copy's lock gives up.
  std::atomic<bool> drainStopped{false};
  std::atomic<bool> draining{false};  // drainDataJobs runs
};

DataJobState& jobState() {
  static DataJobState state;
  return state;
}

SaveFiles& jobFiles(DataJobState& state) { return state.files ? *state.files : systemSaveFiles(); }

bool isSave(const DataJob& job) { return !job.isLoad && job.values; }

void runJob(DataJob& job, SaveFiles& files) {
  if (job.isLoad) runDataLoad(job, files);
  else if (job.values) runDataSave(job, files);
  else runDataDelete(job, files);
}

// Caller holds the mutex through `lock`: the job (the one node of `job`) runs without
// it and is then filed as finished.
void runAndFile(DataJobState& state, std::unique_lock<std::mutex>& lock, std::list<DataJob>& job) {
  SaveFiles& files = jobFiles(state);
  lock.unlock();
  runJob(job.front(), files);
  lock.lock();
  state.finished.splice(state.finished.end(), job);
}

void workerLoop(DataJobState& state) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    ++state.idleWorkers;
    state.workReady.wait(lock, [&] { return state.stopping || !state.ready.empty(); });
    --state.idleWorkers;
    if (state.ready.empty()) return;  // stopping, with nothing left to run
    std::list<DataJob> job;
    job.splice(job.end(), state.ready, state.ready.begin());
    runAndFile(state, lock, job);
    state.jobFinished.notify_all();
  }
}

// Caller holds the mutex: the entry's first waiting job starts. Threads are made as jobs
// need them, up to the bound; when none can be made at all the job runs on the calling
// thread instead, so a machine out of threads (or of memory for one) still saves.
void startJob(DataJobState& state, std::unique_lock<std::mutex>& lock, NameJobs& entry) {
  entry.running = true;
  ++state.runningCount;
  state.ready.splice(state.ready.end(), entry.waiting, entry.waiting.begin());
  if (state.idleWorkers < state.ready.size() && state.workers.size() < size_t(dataJobThreads)) {
    bool made = false;
    try {
      state.workers.emplace_back(workerLoop, std::ref(state));
      made = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!made && state.workers.empty()) {
      std::list<DataJob> here;
      here.splice(here.end(), state.ready, std::prev(state.ready.end()));
      runAndFile(state, lock, here);
      return;
    }
  }
  state.workReady.notify_one();
}

// Caller holds the mutex: the name's next queued job can start once nothing of it runs.
void noteStartable(DataJobState& state, NameJobs& entry) {
  if (!entry.running && !entry.waiting.empty() && !entry.mark.empty())
    state.startable.splice(state.startable.end(), entry.mark);
}

// The later save writes for the earlier one too: its list of requests to answer takes
// the earlier's. The later's list is empty while it waits, so the merge costs no copy.
// False when there is no memory for the longer list: the earlier save then runs itself.
bool mergeSave(DataJob& earlier, DataJob& later) {
  std::vector<int>& refs = earlier.supersededRefs;
  const size_t needed = refs.size() + 1 + later.supersededRefs.size();
  try {
    if (refs.capacity() < needed) refs.reserve(std::max(needed, 2 * refs.capacity()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  refs.push_back(earlier.resultRef);
  refs.insert(refs.end(), later.supersededRefs.begin(), later.supersededRefs.end());
  later.supersededRefs = std::move(refs);
  return true;
}

// Caller holds the mutex: each file without a running job starts its next queued one.
// Only the names in `startable` are looked at, so a request costs the same however many
// names wait behind running jobs (a game saving thousands of names in one step).
void startQueuedJobs(DataJobState& state, std::unique_lock<std::mutex>& lock, bool withLua) {
  while (!state.startable.empty()) {
    auto it = state.names.find(state.startable.front());
    if (it == state.names.end()) {
      state.startable.pop_front();
      continue;
    }
    NameJobs& entry = it->second;
    entry.mark.splice(entry.mark.end(), state.startable, state.startable.begin());
    auto& queue = entry.waiting;
    while (!queue.empty()) {
      DataJob& job = queue.front();
      // A load that nobody can hear (shutdown) is not worth running.
      if (job.isLoad && !withLua) {
        queue.pop_front();
        state.outstanding.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      // A save followed by another save of the name: the later one writes for both.
      if (isSave(job) && queue.size() > 1 && isSave(*std::next(queue.begin())) &&
          mergeSave(job, *std::next(queue.begin()))) {
        queue.pop_front();
        state.outstanding.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      startJob(state, lock, entry);
      break;
    }
    // startJob may have let go of the lock (a stop signal can have emptied the queues
    // meanwhile); an entry with a job running stays.
    if (!entry.running && entry.waiting.empty()) state.names.erase(it);
  }
}

const char* resultWord(int32_t code) {
  switch (code) {
    case DataSuccess: return "success";
    case DataMissing: return "missing";
    case DataBadVersion: return "badVersion";
    default: return "corrupt";
  }
}

// Sets table[key] = the value on top (popped) without metamethods: a script can reach
// the result table and give it a metatable. `table` is an absolute index.
void rawSetField(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_insert(L, -2);
  lua_rawset(L, table);
}

void rawSetTrue(lua_State* L, int table, const char* key) {
  lua_pushboolean(L, 1);
  rawSetField(L, table, key);
}

// Every key a delivery sets.
constexpr const char* resultKeys[] = {"done", "success", "missing", "badVersion", "corrupt", "oom", "version", "data"};

// Sets a request's result: `version` and `data` (of a load that read its file) are built
// before any key is set, and `done` is set last, so a script never finds a request done
// without its whole result. False when Lua ran out of memory on the way (logged): the
// keys an earlier try left are cleared first thing (setting nil allocates nothing).
bool setResult(lua_State* L, int resultRef, int32_t resultCode, bool oom, const DataJob* loaded) {
  return runProtected(L, 0, 0, [=](lua_State* state) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, resultRef);
    if (!lua_istable(state, -1)) return 0;
    const int result = lua_gettop(state);
    for (const char* key : resultKeys) {
      lua_pushnil(state);
      rawSetField(state, result, key);
    }
    if (loaded) {
      pushStringValue(state, loaded->loadedVersion);
      pushDataValues(state, *loaded->loadedFieldSet, *loaded->values);
      rawSetField(state, result, "data");
      rawSetField(state, result, "version");
    }
    if (oom) rawSetTrue(state, result, "oom");
    rawSetTrue(state, result, resultWord(resultCode));
    rawSetTrue(state, result, "done");
    return 0;
  });
}

void failForMemory(DataJob& job, const char* doing);

// Delivers the job's results: the requests of the saves merged into it (each let go once
// done), then its own. A load whose table cannot be built for want of memory reads
// `missing` and `oom`. False when a request could not be given its result: the job stays
// for the next pump, with what it has not delivered yet.
bool deliver(lua_State* L, DataJob& job) {
  while (!job.supersededRefs.empty()) {
    const int ref = job.supersededRefs.back();
    if (!setResult(L, ref, job.resultCode, job.oom, nullptr)) return false;
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    job.supersededRefs.pop_back();
  }
  const bool loaded = job.isLoad && job.resultCode == DataSuccess && job.loadedFieldSet && job.values;
  if (!setResult(L, job.resultRef, job.resultCode, job.oom, loaded ? &job : nullptr)) {
    if (!loaded) return false;
    // Its values go, so that the plain result has memory to be made with.
    failForMemory(job, "delivering");
    if (!setResult(L, job.resultRef, job.resultCode, job.oom, nullptr)) return false;
  }
  luaL_unref(L, LUA_REGISTRYINDEX, job.resultRef);
  job.resultRef = LUA_NOREF;
  return true;
}

std::string currentSaveFolder() { return copySaveFolder(); }

// The end's queued saves and deletes, given up after a stop signal: the jobs already at
// work finish (a save cut off would leave only its temporary file).
void dropQueuedJobs(DataJobState& state) {
  size_t count = 0;
  {
    std::lock_guard lock(state.mutex);
    auto drop = [&](const DataJob& job) {
      count += job.isLoad ? 0 : 1 + job.supersededRefs.size();
      state.outstanding.fetch_sub(1, std::memory_order_relaxed);
    };
    // Started but still waiting for a worker: as good as queued.
    for (const DataJob& job : state.ready) {
      drop(job);
      auto it = state.names.find(job.fileName);
      if (it != state.names.end() && it->second.running) {
        it->second.running = false;
        --state.runningCount;
      }
    }
    state.ready.clear();
    // The marks lent to `startable` go with it: their names are not running, and their
    // entries go below.
    state.startable.clear();
    for (auto it = state.names.begin(); it != state.names.end();) {
      for (const DataJob& job : it->second.waiting) drop(job);
      it->second.waiting.clear();
      it = it->second.running ? std::next(it) : state.names.erase(it);
    }
  }
  // A drain waiting for the job just dropped (the only one running) would wait for ever.
  state.jobFinished.notify_all();
  if (count > 0)
    // The count's colon would make the log take the text for one with a tag of its own.
    logMessage("WARNING", "WARNING: A stop signal ended the saving: " + std::to_string(count) +
                              (count == 1 ? " queued save or delete was" : " queued saves and deletes were") +
                              " not carried out",
               LogLevel::Warning);
}

}  // namespace

namespace {

// The save body proper; runDataSave catches what runs out.
void saveJob(DataJob& job, SaveFiles& files) {
  const std::string folder = currentSaveFolder();
  if (folder.empty() || !job.schema || !job.values) return;
  auto version = job.schema->versions.find(job.schema->currentVersion);
  if (version == job.schema->versions.end()) return;
  // Measured before anything is made: a save past the limit needs no memory for bytes
  // that would not be written.
  const uint64_t size = encodedDataFileSize(job.schemaName, version->first, version->second, *job.values);
  // A load reads no more than this: a larger file written now would load as corrupt.
  const uint64_t limit = maxDataFileBytes(job.schemaName, *job.schema);
  if (size > limit) {
    logMessage("ERROR", "Could not save '" + folder + job.fileName + "': its " + std::to_string(size) +
                            " bytes are more than a load of the schema reads (" + std::to_string(limit) +
                            "; the table fields together hold at most " + std::to_string(maxDataTableBytes >> 20) +
                            " MiB)",
               LogLevel::Error);
    return;
  }
  const std::string bytes =
      encodeDataFile(job.schemaName, version->first, version->second, *job.values, folder + job.fileName);
  job.values.reset();  // the bytes hold it all now; a big save's memory goes early
  job.resultCode = saveDataFile(files, folder, job.fileName, bytes, &jobState().drainStopped);
}

// A body that ran out of memory: what the job holds goes first, so that the line and
// the delivery have memory to work with.
void failForMemory(DataJob& job, const char* doing) {
  job.values.reset();
  job.loadedFieldSet = nullptr;
  job.loadedVersion = std::string();
  job.resultCode = DataMissing;
  job.oom = true;
  logOutOfMemory(doing, job.fileName);
}

}  // namespace

void runDataSave(DataJob& job, SaveFiles& files) {
  job.resultCode = DataMissing;
  try {
    saveJob(job, files);
  } catch (const std::bad_alloc&) {
    failForMemory(job, "saving");
  }
  job.values.reset();
}

void runDataLoad(DataJob& job, SaveFiles& files) {
  job.resultCode = DataMissing;
  try {
    const std::string folder = currentSaveFolder();
    if (folder.empty() || !job.schema || !job.values) return;
    DataFileRead read;
    job.resultCode = loadDataFile(files, folder, job.fileName, job.schemaName, *job.schema, *job.values, read,
                                  &jobState().loadsStopped);
    job.loadedVersion = std::move(read.version);
    job.loadedFieldSet = read.fieldSet;
  } catch (const std::bad_alloc&) {
    failForMemory(job, "loading");
  }
}

void runDataDelete(DataJob& job, SaveFiles& files) {
  try {
    const std::string folder = currentSaveFolder();
    job.resultCode = folder.empty() ? DataMissing : deleteDataFile(files, folder, job.fileName, &jobState().drainStopped);
  } catch (const std::bad_alloc&) {
    failForMemory(job, "deleting");
  }
}

void queueDataJob(DataJob job) {
  DataJobState& state = jobState();
  std::list<DataJob> node;
  node.push_back(std::move(job));
  const std::string& name = node.front().fileName;
  std::lock_guard lock(state.mutex);
  auto it = state.names.find(name);
  if (it == state.names.end()) {
    NameJobs entry;
    entry.mark.push_back(name);
    it = state.names.emplace(name, std::move(entry)).first;
  }
  it->second.waiting.splice(it->second.waiting.end(), node);
  noteStartable(state, it->second);
  state.outstanding.fetch_add(1, std::memory_order_relaxed);
}

bool pumpDataJobs(lua_State* L) {
  DataJobState& state = jobState();
  if (state.outstanding.load(std::memory_order_acquire) == 0) return true;
  std::list<DataJob> delivered, kept;
  {
    std::lock_guard lock(state.mutex);
    delivered.splice(delivered.end(), state.finished);
  }
  // The Lua work happens unlocked: building the result tables can run finalisers and a
  // request's __index, which call back in here. A delivered file stays running until its
  // result is in place, so its next job cannot overtake it meanwhile; nor can it while
  // its job waits, kept, for another try.
  if (L != nullptr)
    for (auto job = delivered.begin(); job != delivered.end();) {
      const auto next = std::next(job);
      if (!deliver(L, *job)) kept.splice(kept.end(), delivered, job);
      job = next;
    }

  std::unique_lock lock(state.mutex);
  for (const DataJob& job : delivered) {
    auto it = state.names.find(job.fileName);
    if (it == state.names.end()) continue;
    it->second.running = false;
    --state.runningCount;
    if (it->second.waiting.empty()) state.names.erase(it);
    else noteStartable(state, it->second);
  }
  state.outstanding.fetch_sub(int(delivered.size()), std::memory_order_release);
  state.finished.splice(state.finished.end(), kept);
  startQueuedJobs(state, lock, L != nullptr);
  return state.runningCount == 0;
}

void drainDataJobs() {
  DataJobState& state = jobState();
  state.loadsStopped.store(true);
  state.draining.store(true);
  for (;;) {
    // What the game queued after a stop signal that came before its end.
    if (state.drainStopped.load()) dropQueuedJobs(state);
    if (pumpDataJobs(nullptr)) break;
    std::unique_lock lock(state.mutex);
    state.jobFinished.wait(lock, [&] { return !state.finished.empty() || state.runningCount == 0; });
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    workers.swap(state.workers);
  }
  state.workReady.notify_all();
  for (std::thread& worker : workers) worker.join();
  std::lock_guard lock(state.mutex);
  state.stopping = false;
  state.loadsStopped.store(false);
  state.drainStopped.store(false);
  state.draining.store(false);
}

bool stopDataDrain() {
  DataJobState& state = jobState();
  const bool first = !state.drainStopped.exchange(true);
  state.loadsStopped.store(true);
  // At once: a worker that finishes its job must not take the next one meanwhile.
  dropQueuedJobs(state);
  return first && state.draining.load();
}

void setDataJobFiles(SaveFiles* files) {
  DataJobState& state = jobState();
  std::lock_guard lock(state.mutex);
  state.files = files;
}

}  // namespace qv
