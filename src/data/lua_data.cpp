#include "data/lua_data.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/log.h"
#include "data/data_file.h"
#include "data/data_jobs.h"
#include "data/lua_data_values.h"
#include "resources/game_setup.h"
#include "script/builtin_chunk.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "script/script_interrupt.h"

namespace qv {

int dataTableMetatableRef = LUA_NOREF;

namespace {

constexpr std::string_view requestMetatableChunk =
    "return {__metatable=false,__index=function(t,k) local d<const> =t.D_[k];if d~=nil then return d end "
    "isDataReady()return t.D_[k] end}";
static_assert(requestMetatableChunk.size() == 132);

// A name or schema argument is read as a string field's value is.
std::string nameArgument(lua_State* L, int index) { return dataStringOf(L, index); }

std::string checkDataName(lua_State* L) {
  std::string name = nameArgument(L, 1);
  if (!isValidDataName(name)) raiseScriptError(L, ("invalid data name " + name + ": " + dataNameProblem(name)).c_str());
  return name;
}

// The schema of the current setup, with its current version's fields. A schema that
// lists no version has nothing to save by and counts as unknown.
const DataSchema& checkSchema(lua_State* L, int index, const DataFieldSet** currentFields = nullptr) {
  std::string name = nameArgument(L, index);
  const GameSetup* setup = currentSetup.load();
  if (setup != nullptr) {
    auto found = setup->dataSchemas.find(name);
    if (found != setup->dataSchemas.end()) {
      auto version = found->second.versions.find(found->second.currentVersion);
      if (version != found->second.versions.end()) {
        if (currentFields) *currentFields = &version->second;
        return found->second;
      }
    }
  }
  raiseScriptError(L, ("unknown schema " + name).c_str());
}

// Pushes the table returned when the job's values cannot be allocated.
int pushOutOfMemory(lua_State* L) {
  logError("OOM");
  lua_createtable(L, 0, 2);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "done");
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "oom");
  return 1;
}

// The common tail of the start functions: the request table (on top of the stack) gets
// its result table and metatable, the job is queued, and the queue pumped so the job
// starts at once when its file is free.
int queueRequest(lua_State* L, DataJob job) {
  const int request = lua_gettop(L);
  // Room for every key of a result (done, its word, oom or version and data), so that
  // the delivery's sets need no memory of their own.
  lua_createtable(L, 0, 4);
  lua_pushvalue(L, -1);
  lua_setfield(L, request, "D_");  // a new plain table: a raw set
  job.resultRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_rawgeti(L, LUA_REGISTRYINDEX, dataTableMetatableRef);
  lua_setmetatable(L, request);
  queueDataJob(std::move(job));
  pumpDataJobs(L);
  lua_settop(L, request);
  return 1;
}

int luaStartDataSave(lua_State* L) {
  if (!lua_istable(L, 3)) raiseScriptError(L, "invalid data");
  std::string name = checkDataName(L);
  const DataFieldSet* fields = nullptr;
  const DataSchema& schema = checkSchema(L, 2, &fields);
  std::unique_ptr<DataValues> values(new (std::nothrow) DataValues);
  if (!values) return pushOutOfMemory(L);
  // The copy of the data is the job's values too: memory that runs out while it is made
  // is reported as for the values themselves. (Lua's own errors pass on.)
  try {
    convertDataValues(L, 3, *fields, *values);
  } catch (const std::bad_alloc&) {
    values.reset();
    return pushOutOfMemory(L);
  }

  DataJob job;
  job.fileName = dataFileName(name);
  job.schemaName = nameArgument(L, 2);
  job.values = std::move(values);
  job.schema = &schema;
  lua_newtable(L);
  return queueRequest(L, std::move(job));
}

int luaStartDataLoad(lua_State* L) {
  std::string name = checkDataName(L);
  const DataSchema& schema = checkSchema(L, 2);
  std::unique_ptr<DataValues> values(new (std::nothrow) DataValues);
  if (!values) return pushOutOfMemory(L);
  DataJob job;
  job.fileName = dataFileName(name);
  job.schemaName = nameArgument(L, 2);
  job.values = std::move(values);
  job.schema = &schema;
  job.isLoad = true;
  lua_newtable(L);
  return queueRequest(L, std::move(job));
}

int luaStartDataDelete(lua_State* L) {
  std::string name = checkDataName(L);
  DataJob job;
  job.fileName = dataFileName(name);
  lua_newtable(L);
  return queueRequest(L, std::move(job));
}

int luaGetDefaultData(lua_State* L) {
  const DataFieldSet* fields = nullptr;
  checkSchema(L, 1, &fields);
  pushDefaultData(L, *fields);
  return 1;
}

// A shutdown script polling a save's `done` (which asks here) waits for the disk, not for
// itself: a save still at work holds the scripts' budget off. A save ends by itself (its
// lock waits at most 30 s), so the wait does too.
constexpr std::chrono::milliseconds kSaveWaitHold{500};

int luaIsDataReady(lua_State* L) {
  const bool ready = pumpDataJobs(L);
  if (!ready) holdShutdownBudget(kSaveWaitHold);
  lua_pushboolean(L, ready);
  return 1;
}

constexpr LuaGlobal dataGlobals[] = {
    {"startDataSave", luaStartDataSave},
    {"startDataLoad", luaStartDataLoad},
    {"startDataDelete", luaStartDataDelete},
    {"getDefaultData", luaGetDefaultData},
    {"isDataReady", luaIsDataReady},
};

}  // namespace

void registerDataApi(lua_State* L) {
  registerLuaGlobals(L, dataGlobals);
  const int top = lua_gettop(L);
  runBuiltinChunk(L, requestMetatableChunk, "qvedat", 0, 1);
  dataTableMetatableRef = lua_gettop(L) > top ? luaL_ref(L, LUA_REGISTRYINDEX) : LUA_NOREF;
}

}  // namespace qv
