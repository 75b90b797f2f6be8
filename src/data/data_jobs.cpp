#include "data/data_jobs.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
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

struct DataJobState {
  // dataJobMutex: guards every member below. It is never held while Lua runs or a job
  // body works on files, and no other lock is taken under it (the log's excepted).
  std::mutex mutex;
  std::map<std::string, std::deque<DataJob>> queues;     // dataJobQueues: waiting to start
  std::set<std::string> running;                          // runningDataJobs: started, not delivered
  std::set<std::string> startable;                        // names in `queues` and not in `running`
  std::map<std::string, std::vector<DataJob>> finished;  // finishedDataJobs: body ended
  std::deque<DataJob> ready;                              // started, waiting for a worker
  std::condition_variable workReady;                      // `ready` grew, or `stopping` was set
  std::condition_variable jobFinished;                    // `finished` grew, or `running` lost a dropped job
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

// Caller holds the mutex through `lock`: the job runs without it and is then filed as
// finished.
void runAndFile(DataJobState& state, std::unique_lock<std::mutex>& lock, DataJob job) {
  SaveFiles& files = jobFiles(state);
  lock.unlock();
  runJob(job, files);
  lock.lock();
  std::string name = job.fileName;
  state.finished[name].push_back(std::move(job));
}

void workerLoop(DataJobState& state) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    ++state.idleWorkers;
    state.workReady.wait(lock, [&] { return state.stopping || !state.ready.empty(); });
    --state.idleWorkers;
    if (state.ready.empty()) return;  // stopping, with nothing left to run
    DataJob job = std::move(state.ready.front());
    state.ready.pop_front();
    runAndFile(state, lock, std::move(job));
    state.jobFinished.notify_all();
  }
}

// Caller holds the mutex. Threads are made as jobs need them, up to the bound; when
// none can be made at all the job runs on the calling thread instead, so a machine out
// of threads still saves.
void startJob(DataJobState& state, std::unique_lock<std::mutex>& lock, DataJob job) {
  state.running.insert(job.fileName);
  state.ready.push_back(std::move(job));
  if (state.idleWorkers < state.ready.size() && state.workers.size() < size_t(dataJobThreads)) {
    try {
      state.workers.emplace_back(workerLoop, std::ref(state));
    } catch (const std::system_error&) {
      if (state.workers.empty()) {
        DataJob here = std::move(state.ready.back());
        state.ready.pop_back();
        runAndFile(state, lock, std::move(here));
        return;
      }
    }
  }
  state.workReady.notify_one();
}

// Caller holds the mutex: the name's next queued job can start once nothing of it runs.
void noteStartable(DataJobState& state, const std::string& name) {
  if (state.running.count(name) == 0 && state.queues.count(name) != 0) state.startable.insert(name);
}

// Caller holds the mutex: each file without a running job starts its next queued one.
// Only the names in `startable` are looked at, so a request costs the same however many
// names wait behind running jobs (a game saving thousands of names in one step).
void startQueuedJobs(DataJobState& state, std::unique_lock<std::mutex>& lock, bool withLua) {
  while (!state.startable.empty()) {
    const std::string name = std::move(state.startable.extract(state.startable.begin()).value());
    auto it = state.queues.find(name);
    if (it == state.queues.end()) continue;
    auto& queue = it->second;
    bool started = false;
    while (!queue.empty()) {
      DataJob job = std::move(queue.front());
      queue.pop_front();
      // A load that nobody can hear (shutdown) is not worth running.
      if (job.isLoad && !withLua) {
        state.outstanding.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      // A save followed by another save of the name: the later one writes for both. Its
      // list of earlier requests is empty while it waits, so the merge costs no copy.
      if (isSave(job) && !queue.empty() && isSave(queue.front())) {
        std::vector<int>& later = queue.front().supersededRefs;
        job.supersededRefs.push_back(job.resultRef);
        job.supersededRefs.insert(job.supersededRefs.end(), later.begin(), later.end());
        later = std::move(job.supersededRefs);
        state.outstanding.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      startJob(state, lock, std::move(job));
      started = true;
      break;
    }
    // startJob may have let go of the lock (a stop signal can have emptied the queues
    // meanwhile): find the entry again by its name.
    if (started) it = state.queues.find(name);
    if (it != state.queues.end() && it->second.empty()) state.queues.erase(it);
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
// the result table and give it a metatable.
void rawSetField(lua_State* L, const char* key) {
  lua_pushstring(L, key);
  lua_insert(L, -2);
  lua_rawset(L, -3);
}

// A superseded save's request: done, with the result of the save written for it.
void deliverSuperseded(lua_State* L, int resultRef, int32_t resultCode, bool oom) {
  runProtected(L, 0, 0, [resultRef, resultCode, oom](lua_State* state) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, resultRef);
    if (!lua_istable(state, -1)) return 0;
    lua_pushboolean(state, 1);
    rawSetField(state, "done");
    lua_pushboolean(state, 1);
    rawSetField(state, resultWord(resultCode));
    if (oom) {
      lua_pushboolean(state, 1);
      rawSetField(state, "oom");
    }
    return 0;
  });
  luaL_unref(L, LUA_REGISTRYINDEX, resultRef);
}

void deliver(lua_State* L, DataJob& job) {
  for (int ref : job.supersededRefs) deliverSuperseded(L, ref, job.resultCode, job.oom);
  job.supersededRefs.clear();
  runProtected(L, 0, 0, [&job](lua_State* state) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, job.resultRef);
    if (!lua_istable(state, -1)) return 0;
    lua_pushboolean(state, 1);
    rawSetField(state, "done");
    lua_pushboolean(state, 1);
    rawSetField(state, resultWord(job.resultCode));
    if (job.oom) {
      lua_pushboolean(state, 1);
      rawSetField(state, "oom");
    }
    if (job.isLoad && job.resultCode == DataSuccess && job.loadedFieldSet && job.values) {
      pushStringValue(state, job.loadedVersion);
      rawSetField(state, "version");
      pushDataValues(state, *job.loadedFieldSet, *job.values);
      rawSetField(state, "data");
    }
    return 0;
  });
  luaL_unref(L, LUA_REGISTRYINDEX, job.resultRef);
  job.resultRef = LUA_NOREF;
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
    for (auto& [name, queue] : state.queues)
      for (const DataJob& job : queue) drop(job);
    state.queues.clear();
    state.startable.clear();
    // Started but still waiting for a worker: as good as queued.
    for (const DataJob& job : state.ready) {
      drop(job);
      state.running.erase(job.fileName);
    }
    state.ready.clear();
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
  const std::string bytes = encodeDataFile(job.schemaName, version->first, version->second, *job.values);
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
  std::lock_guard lock(state.mutex);
  std::string name = job.fileName;
  state.queues[name].push_back(std::move(job));
  noteStartable(state, name);
  state.outstanding.fetch_add(1, std::memory_order_relaxed);
}

bool pumpDataJobs(lua_State* L) {
  DataJobState& state = jobState();
  if (state.outstanding.load(std::memory_order_acquire) == 0) return true;
  std::vector<DataJob> delivered;
  {
    std::lock_guard lock(state.mutex);
    for (auto& [name, jobs] : state.finished)
      for (DataJob& job : jobs) delivered.push_back(std::move(job));
    state.finished.clear();
  }
  // The Lua work happens unlocked: building the result tables can run finalisers and a
  // request's __index, which call back in here. A delivered file stays in `running`
  // until its result is in place, so its next job cannot overtake it meanwhile.
  if (L != nullptr)
    for (DataJob& job : delivered) deliver(L, job);

  std::unique_lock lock(state.mutex);
  for (const DataJob& job : delivered) {
    state.running.erase(job.fileName);
    noteStartable(state, job.fileName);
  }
  state.outstanding.fetch_sub(int(delivered.size()), std::memory_order_release);
  startQueuedJobs(state, lock, L != nullptr);
  return state.running.empty();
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
    state.jobFinished.wait(lock, [&] { return !state.finished.empty() || state.running.empty(); });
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
