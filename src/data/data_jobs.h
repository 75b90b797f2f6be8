#pragma once
// Save, load and delete jobs: queued per data file on the game thread, run on a small
// pool of worker threads, and delivered back into the scripts' request tables.
//
// A file's jobs run strictly one after another, and the next starts only once the
// previous one's result was delivered; jobs for different files run in parallel, up to
// the pool's size at once. Of saves of one name queued one after another, only the last
// is written: the disk holds only the newest data in the end anyway, and a game that
// saves on every step would otherwise outrun it. The earlier requests get the result of
// the save that was written for them.

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/data_schema.h"
#include "data/data_values.h"

namespace qv {

struct DataJob {
  std::string fileName;    // data name + ".qvs": the key of the job tables
  std::string schemaName;  // empty for deletes
  std::string loadedVersion;
  std::unique_ptr<DataValues> values;  // save: what to write; load: what was read; delete: none
  const DataSchema* schema = nullptr;  // inside the current setup; none for deletes
  int resultRef = LUA_NOREF;           // registry reference of the request's result table
  bool isLoad = false;
  const DataFieldSet* loadedFieldSet = nullptr;
  int32_t resultCode = DataSuccess;
  // The body ran out of memory: the result is DataMissing, and the request says `oom`.
  bool oom = false;
  // The requests of earlier saves of the same name that were still queued when this one
  // came: this save's write makes theirs unnecessary, and its result is theirs.
  std::vector<int> supersededRefs;
};

// The most jobs that run at once (different files).
inline constexpr int dataJobThreads = 4;

// The job bodies; each sets the job's result. They reach the disk through `files`.
// Memory that runs out in a body fails that job alone: what it holds is let go, the log
// says what was being done, and the result is DataMissing with `oom` set.
void runDataSave(DataJob& job, SaveFiles& files);
void runDataLoad(DataJob& job, SaveFiles& files);
void runDataDelete(DataJob& job, SaveFiles& files);

// Appends the job to its file's queue (game thread).
void queueDataJob(DataJob job);

// Delivers every finished job (with a Lua state: into its request's result table, after
// the job lock is released, so a finaliser or a request's __index that calls
// isDataReady cannot deadlock) and starts each file's next queued job. Without a Lua
// state results go nowhere and queued loads are dropped. True when no job is running.
bool pumpDataJobs(lua_State* L);

// Runs every queued save and delete to its end (loads are dropped, results go nowhere),
// then stops the worker threads. Called before the schemas the jobs point into go.
void drainDataJobs();

// A stop signal after the game has ended: the drain ends once the jobs being worked on
// are done, and the queued ones are dropped (logged with their count). Any thread. True
// when this cut short a drain that was running.
bool stopDataDrain();

// The file seam the jobs use; the real file system unless a test sets another. Set it
// only while no job runs.
void setDataJobFiles(SaveFiles* files);

}  // namespace qv
