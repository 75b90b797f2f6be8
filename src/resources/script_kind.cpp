#include "resources/script_kind.h"

#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "data/data_jobs.h"
#include "graphics/lua_draw_call.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "resources/archive_format.h"
#include "resources/chunk_compiler.h"
#include "resources/game_sources.h"
#include "resources/resource_loading.h"
#include "resources/script_file.h"
#include "script/blobs.h"
#include "script/builtin_chunk.h"
#include "script/call_queue.h"
#include "script/protected_call.h"
#include "script/script_host.h"

namespace qv {
namespace {

struct ScriptKindState {
  // Names of Script resources whose data was freed (loader threads), looked at by the
  // update hook (game thread). Taken before the registry lock and a record's own mutex.
  std::mutex releasedScriptsMutex;
  std::vector<std::string> releasedScripts;

  // Why the last load of a Script failed, by resource name (loader threads write, the
  // game thread reads); a load that works removes its entry.
  std::mutex failuresMutex;
  std::map<std::string, std::string> loadFailures;

  // Game thread only.
  bool autoGCEnabled = true;
  uint32_t gcCounter = 0;
};

ScriptKindState& scriptKindState() {
  static ScriptKindState state;
  return state;
}

// The full collection runs on the update hook's 601st call, then every 601 calls.
constexpr uint32_t gcCounterLast = 600;

// Pushes the class table stored under the script's name, creating it on first use.
void pushScriptClass(lua_State* L, const std::string& name) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.scriptClassesRef);
  lua_pushlstring(L, name.data(), name.size());
  if (lua_rawget(L, -2) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushlstring(L, name.data(), name.size());
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_remove(L, -2);
}

// Makes the methods the chunk left in `Self` the class's methods. `made` is the table the
// finishing step put in Self before the chunk ran: a chunk that replaced Self by something
// that cannot hold methods (Self = 5) still gets the methods it defined before.
int publishScriptClass(lua_State* L, const std::string& name, int madeRef) {
  pushScriptClass(L, name);
  lua_getglobal(L, "Self");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, madeRef);
  }
  lua_pushlstring(L, name.data(), name.size());
  lua_setfield(L, -2, "class");
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setglobal(L, "Self");
  return 0;
}

// Drops the methods of a script whose data is gone and that has not been loaded again.
void forgetReleasedScripts(lua_State* L) {
  std::vector<std::string> names;
  {
    ScriptKindState& state = scriptKindState();
    std::lock_guard lock(state.releasedScriptsMutex);
    names.swap(state.releasedScripts);
  }
  for (const std::string& name : names) {
    Resource* record = findResource("Script", name);
    if (record == nullptr) continue;
    {
      std::lock_guard lock(record->mutex);
      if (record->loadedData != nullptr) continue;
    }
    runProtected(L, 0, 0, [&name](lua_State* state) {
      lua_rawgeti(state, LUA_REGISTRYINDEX, scriptHost.scriptClassesRef);
      lua_pushlstring(state, name.data(), name.size());
      if (lua_rawget(state, -2) == LUA_TTABLE) {
        lua_pushnil(state);
        lua_setfield(state, -2, "__index");
      }
      return 0;
    });
  }
}

void noteLoadFailure(Resource* resource, std::string why) {
  ScriptKindState& state = scriptKindState();
  std::lock_guard lock(state.failuresMutex);
  if (why.empty())
    state.loadFailures.erase(resource->canonicalName);
  else
    state.loadFailures[resource->canonicalName] = std::move(why);
}

}  // namespace

std::string scriptFileName(const std::string& keyInput, Resource*) {
  std::string key(scriptKeyPrefix);
  key += keyInput;
  return key;
}

void* loadScript(const std::string& fileKey, Resource* resource) {
  Stream* file = openGameFile(fileKey);
  if (isNullStream(file)) {
    noteLoadFailure(resource, "no game archive holds its file");
    return nullptr;
  }
  return readScript(file, resource);
}

ScriptRecord* readScript(Stream* file, Resource* resource) {
  DecodedBlock block;
  {
    BinaryStream in(file);  // closes the file
    block = readCompressedBlock(in, scriptBlockMask, scriptBlockShift, false);
  }
  if (!block) {
    noteLoadFailure(resource, "its file is damaged (its compressed block does not unpack to its stated size)");
    return nullptr;
  }

  ScriptDependencies lists;
  uint64_t chunkOffset = 0;
  if (!readScriptDependencies(block.data.get(), block.size, lists, chunkOffset)) {
    noteLoadFailure(resource, "its file is damaged (its lists of resources run past its end)");
    return nullptr;
  }

  for (size_t kind = 0; kind < lists.size(); ++kind)
    for (const std::string& name : lists[kind])
      addDependency(resource, findOrCreateResource(scriptDependencyKinds[kind], name));

  auto* record = new (std::nothrow) ScriptRecord;
  if (record == nullptr) {
    logMessage("ERROR", "OOM", LogLevel::Error);
    return nullptr;
  }
  record->name = resource->canonicalName;
  record->block = std::move(block.data);
  record->blockSize = block.size;
  record->chunkOffset = chunkOffset;
  record->chunkLength = block.size - chunkOffset;

  // Compiled here as text, and only as text: a precompiled chunk is refused with Lua's
  // message. The game thread then loads the engine's own compilation.
  const char* chunk = reinterpret_cast<const char*>(record->block.get() + chunkOffset);
  if (threadChunkCompiler().compile(chunk, record->chunkLength, "=[" + record->name + "]", record->compiled,
                                    record->compileError) ||
      !record->compileError.empty()) {
    record->block.reset();  // compiled or refused: the text is not needed any more
    record->blockSize = record->chunkOffset = record->chunkLength = 0;
  }
  noteLoadFailure(resource, "");
  return record;
}

void activateScriptClass(void* data) {
  auto* record = static_cast<ScriptRecord*>(data);
  lua_State* L = scriptHost.luaState;
  if (record == nullptr || L == nullptr) return;

  int madeRef = LUA_NOREF;
  runProtected(L, 0, 0, [&madeRef](lua_State* state) {
    lua_newtable(state);
    lua_pushvalue(state, -1);
    madeRef = luaL_ref(state, LUA_REGISTRYINDEX);
    lua_setglobal(state, "Self");
    return 0;
  });
  if (madeRef == LUA_NOREF) return;
  // An error in the chunk is a warning; the class gets whatever the chunk put in Self.
  if (!record->compileError.empty()) {
    logWarning(record->compileError);
  } else if (!record->compiled.empty()) {
    runBuiltinChunk(L, record->compiled, record->name, 0, 0, "b");  // the engine's own compilation
  } else {
    runBuiltinChunk(L, reinterpret_cast<const char*>(record->block.get() + record->chunkOffset),
                    record->chunkLength, record->name, 0, 0, "t");  // the loader had no memory to compile it
  }
  record->compiled.clear();
  record->compiled.shrink_to_fit();
  record->block.reset();
  record->blockSize = record->chunkOffset = record->chunkLength = 0;
  runProtected(L, 0, 0, [record, madeRef](lua_State* state) { return publishScriptClass(state, record->name, madeRef); });
  luaL_unref(L, LUA_REGISTRYINDEX, madeRef);
}

std::string scriptLoadProblem(Resource* resource) {
  {
    std::lock_guard lock(resource->mutex);
    if (resource->loadedData != nullptr) {
      const auto* record = static_cast<const ScriptRecord*>(resource->loadedData);
      return record->compileError.empty() ? "" : "its code does not compile: " + record->compileError;
    }
  }
  ScriptKindState& state = scriptKindState();
  std::lock_guard lock(state.failuresMutex);
  auto found = state.loadFailures.find(resource->canonicalName);
  return found != state.loadFailures.end() ? found->second : "it did not load";
}

void releaseScript(void* data) {
  auto* record = static_cast<ScriptRecord*>(data);
  if (record == nullptr) return;
  {
    ScriptKindState& state = scriptKindState();
    std::lock_guard lock(state.releasedScriptsMutex);
    state.releasedScripts.push_back(record->name);
  }
  delete record;
}

void registerScriptKind() {
  registerFinishingResourceKind("Script", scriptFileName, loadScript, activateScriptClass, releaseScript);
}

void scriptUpdateHook() {
  lua_State* L = scriptHost.luaState;
  if (L == nullptr) return;
  runActiveBlobMethod(L, "Update");
  flushCallQueue(L);

  ScriptKindState& state = scriptKindState();
  if (state.gcCounter++ == gcCounterLast) {
    if (state.autoGCEnabled) lua_gc(L, LUA_GCCOLLECT);
    state.gcCounter = 0;
  }

  forgetReleasedScripts(L);
  pumpDataJobs(L);  // finished save-data jobs deliver their results
}

void scriptDrawHook() {
  lua_State* L = scriptHost.luaState;
  if (L == nullptr) return;
  setFramesDrawRunning(true);
  runActiveBlobMethod(L, "Draw");
  setFramesDrawRunning(false);
}

void addScriptHooks() {
  addUpdateHook({scriptUpdateHook, 0});
  addDrawHook({scriptDrawHook, 0});
}

void setAutoGC(bool on) { scriptKindState().autoGCEnabled = on; }

void resetScriptHookState() {
  ScriptKindState& state = scriptKindState();
  state.autoGCEnabled = true;
  state.gcCounter = 0;
  {
    std::lock_guard lock(state.releasedScriptsMutex);
    state.releasedScripts.clear();
  }
  std::lock_guard lock(state.failuresMutex);
  state.loadFailures.clear();
}

}  // namespace qv
