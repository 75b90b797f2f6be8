#include "text/lua_lore.h"

#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "resources/lua_resources.h"
#include "resources/resource_loading.h"
#include "script/arg_checks.h"
#include "script/builtin_chunk.h"
#include "script/handles.h"
#include "script/live_records.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "script/script_interrupt.h"
#include "script/script_place.h"
#include "text/lore_languages.h"
#include "text/lore_reader.h"

namespace qv {
namespace {

// Registry references of the state the lore globals were registered in.
struct LoreLuaState {
  int readerTableRef = LUA_NOREF;      // reader table -> its LoreReader handle, weak keys
  int readerMetatableRef = LUA_NOREF;  // the metatable every reader table gets
};
LoreLuaState loreLua;

// Readers whose finaliser may never run (one made by a finaliser while Lua closes): the
// ones still here once Lua is closed.
LiveRecords<LoreReader> liveReaders;

// The one way a reader goes, with its reference to the Lore.
void freeLoreReader(LoreReader* reader) {
  liveReaders.remove(reader);
  if (resourcesOnline.load()) releaseResourceReference(reader->lore);
  delete reader;
}

// The reader metatable: methods come from F, other fields are the table's own, and
// assigning to a method name that the table does not have is ignored.
constexpr std::string_view readerMetatableChunk =
    "local M<const> ={};M.__index=function(t,k) local f<const> =M.F[k] if f then return f end return rawget(t,k) "
    "end;M.__newindex=function(t,k,v) if not M.F[k] then rawset(t,k,v) end end;return M";
// Next: steps until a line is ready or the reader ends, running the statements a step
// hands out. pcall's results are locals, so a game's own globals are never touched.
// A statement interrupted as the game ends goes on out of Next (p[2] raises it again), so
// that the script reading the dialogue ends too and the interruption is logged once.
constexpr std::string_view readerNextChunk =
    "local p<const> ={...};return function(r) while 1 do local c<const> =p[1](r);if c==true then return c "
    "elseif c then local _<const>,m<const> =pcall(c);if m then p[2](m) warn(m) end else return false end end end";
// The reader's own `jump` field: Jump bound to the reader.
constexpr std::string_view readerJumpChunk = "local p<const> ={...};return function(c) p[1](p[2],c) end";

// A label argument as text: nil or none is the empty label.
std::string labelArg(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return {};
  size_t length = 0;
  const char* text = luaL_tolstring(L, index, &length);
  std::string label(text, length);
  lua_pop(L, 1);
  return label;
}

// A label the Lore does not have ends the reader at once and its dialogue never shows:
// the first time a Lore is asked for such a label, the warning names the script's place,
// the Lore and the label. Game thread only.
void warnMissingLabel(lua_State* L, const Resource& lore, const std::string& label) {
  static std::set<std::pair<std::string, std::string>> warned;
  if (!warned.emplace(lore.canonicalName, label).second) return;
  logWarning("WARNING: " + scriptErrorPrefix(L) + "the Lore '" + lore.canonicalName + "' has no label '" + label + "'");
}

// The record of the reader table at `index` (absolute), through the side table; a table
// that is not a reader raises the handle check's message for that argument.
LoreReader* checkReader(lua_State* L, int index) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreLua.readerTableRef);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  auto* reader = static_cast<LoreReader*>(checkHandleArgTop(L, loreReaderTypeName, index));
  if (reader == nullptr) raiseTypeError(L, index, "nil", loreReaderTypeName);  // finalised already
  lua_pop(L, 2);
  return reader;
}

// LoreReader.Jump(reader, label)
int loreReaderJump(lua_State* L) {
  LoreReader* reader = checkReader(L, 1);
  const std::string label = labelArg(L, 2);  // before the lock: conversion may run a metamethod
  lua_settop(L, 1);
  LoreLock lock(L, reader->lore);
  if (const LoreData* data = lock.data())
    if (!jumpLoreReader(L, *data, *reader, 1, label)) warnMissingLabel(L, *reader->lore, label);
  return 0;
}

// Raises its argument again when it is the interruption of a script as the game ends.
int raiseIfInterruption(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING && isScriptInterruption(lua_tostring(L, 1))) raiseInterruption(L);
  return 0;
}

// The native half of Next: true, false, or a statement for the wrapper to run.
int loreReaderStep(lua_State* L) {
  LoreReader* reader = checkReader(L, 1);
  lua_settop(L, 1);
  LoreLock lock(L, reader->lore);
  if (lock.data() != nullptr)
    readLoreEntry(L, lock, *reader, 1, LoreStepMode::Next);
  else
    lua_pushboolean(L, 0);
  return 1;
}

// LoreReader.__gc: the record goes, with its reference to the Lore.
int loreReaderFinalise(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreLua.readerTableRef);
  lua_pushvalue(L, 1);
  lua_rawget(L, -2);
  ObjectHandle* handle = toHandle(L, -1);
  if (handle == nullptr || handle->typeName == nullptr || std::strcmp(handle->typeName, loreReaderTypeName) != 0)
    return 0;
  auto* reader = static_cast<LoreReader*>(handle->pointer);
  handle->pointer = nullptr;
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  lua_rawset(L, -4);
  if (reader != nullptr) freeLoreReader(reader);
  return 0;
}

// A reader's reference to its Lore, taken before the Lore's mutex (the registry's lock
// order) and given back when readLore does not get as far as making the reader.
class LoreReference {
 public:
  explicit LoreReference(Resource* lore) : lore_(lore), counted_(resourcesOnline.load()) {
    if (counted_) takeResourceReference(lore_);
  }
  ~LoreReference() {
    if (counted_ && resourcesOnline.load()) releaseResourceReference(lore_);
  }
  void keep() { counted_ = false; }

 private:
  Resource* lore_;
  bool counted_;
};

// What the group tables need, copied under the Lore's lock so the counted handles can be
// made without it (counting takes resourceMutex, which goes before a record's mutex).
struct GroupCopy {
  std::string name;
  struct Item {
    std::string key;
    Resource* resource;
    bool fileOnly;
  };
  std::vector<Item> items;
};

std::vector<GroupCopy> copyGroups(const LoreData& data) {
  std::vector<GroupCopy> groups;
  size_t next = 0;
  for (const LoreGroup& group : data.groups) {
    GroupCopy& copy = groups.emplace_back();
    copy.name = data.poolString(group.nameOffset);
    for (uint32_t i = 0; i < group.itemCount; ++i, ++next) {
      const LoreItem& item = data.items[next];
      copy.items.push_back({data.poolString(item.keyOffset), item.resource, item.fileOnly});
    }
  }
  return groups;
}

void setGroupTables(lua_State* L, int shell, const std::vector<GroupCopy>& groups) {
  for (const GroupCopy& group : groups) {
    lua_pushlstring(L, group.name.data(), group.name.size());
    lua_createtable(L, 0, int(group.items.size()));
    for (const GroupCopy::Item& item : group.items) {
      lua_pushlstring(L, item.key.data(), item.key.size());
      if (item.fileOnly)
        pushUncountedResourceHandle(L, item.resource, fileHandleKind);
      else
        pushResourceHandle(L, item.resource);
      lua_rawset(L, -3);
    }
    lua_rawset(L, shell);
  }
}

// readLore(lore, label?, shell?) -> the reader table
int luaReadLore(lua_State* L) {
  const int given = lua_gettop(L);
  if (given >= 3 && !isPlainTable(L, 3)) raiseScriptError(L, "invalid blob shell");
  auto* lore = checkHandleArg<Resource>(L, "Lore");
  const std::string label = labelArg(L, 2);
  lua_settop(L, 3);
  if (given < 3) {
    lua_newtable(L);
    lua_replace(L, 3);
  }
  constexpr int shell = 3;
  std::unique_ptr<LoreReader> reader(new (std::nothrow) LoreReader);
  if (!reader) {
    logMessage("ERROR", "OOM", LogLevel::Error);
    return 0;
  }
  LoreReference reference(lore);
  reader->lore = lore;
  reader->languageIndex = currentLanguageIndex;

  bool loaded = false;
  std::vector<GroupCopy> groups;
  {
    LoreLock lock(L, lore);
    if (const LoreData* data = lock.data()) {
      loaded = true;
      groups = copyGroups(*data);
    }
  }
  if (loaded) setGroupTables(L, shell, groups);

  LoreLock lock(L, lore);
  const LoreData* data = loaded ? lock.data() : nullptr;
  clearLoreReaderFields(L, *reader, shell, true);
  if (data != nullptr) {
    // The prologue runs before the shell is a reader: it has neither jump nor methods.
    startLoreReader(*data, *reader);
    readLoreEntry(L, lock, *reader, shell, LoreStepMode::Direct);
    lua_pop(L, 1);
    data = lock.data();
  }
  if (data != nullptr) {
    const int top = lua_gettop(L);
    pushScriptNative(L, loreReaderJump);
    lua_pushvalue(L, shell);
    runBuiltinChunk(L, readerJumpChunk, "Lore", 2, 1);
    if (lua_gettop(L) == top + 1) {
      lua_pushliteral(L, "jump");
      lua_insert(L, -2);
      lua_rawset(L, shell);
    }
    lua_settop(L, top);
    if (!jumpLoreReader(L, *data, *reader, shell, label)) warnMissingLabel(L, *lore, label);
  } else {
    clearLoreReaderFields(L, *reader, shell, true);
  }

  lua_rawgeti(L, LUA_REGISTRYINDEX, loreLua.readerTableRef);
  lua_pushvalue(L, shell);
  newHandle(L, loreReaderTypeName, reader.get());
  lua_rawset(L, -3);
  lua_pop(L, 1);
  LoreReader* owned = reader.release();  // the side table's handle owns it now; the finaliser frees it
  reference.keep();
  liveReaders.add(owned);
  lua_rawgeti(L, LUA_REGISTRYINDEX, loreLua.readerMetatableRef);
  lua_setmetatable(L, shell);
  lua_settop(L, shell);
  return 1;
}

// currentLanguage() -> the name of the language new readers take.
int luaCurrentLanguage(lua_State* L) {
  const std::string name = loreLanguageName(currentLanguageIndex);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

// getLanguages() -> the language names at 1..n in the setup's order.
int luaGetLanguages(lua_State* L) {
  const uint32_t count = loreLanguageCount();
  lua_createtable(L, int(count), 0);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = loreLanguageName(i);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, lua_Integer(i) + 1);
  }
  return 1;
}

// setLanguage(name): nil, a value that is neither string nor number, "" or "Base" select
// the base language. Readers that exist keep theirs.
int luaSetLanguage(lua_State* L) {
  std::string name;
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    name.assign(text, length);
  }
  const int index = findLoreLanguage(name);
  if (index < 0) raiseScriptError(L, ("Invalid language " + name).c_str());
  currentLanguageIndex = uint8_t(index);
  return 0;
}

// The side table and the reader metatable, with F = {Jump, Next}.
int buildReaderTables(lua_State* L) {
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");  // readers, and through them their Lores, stay collectable
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  loreLua.readerTableRef = luaL_ref(L, LUA_REGISTRYINDEX);

  runBuiltinChunk(L, readerMetatableChunk, "Lore", 0, 1);
  if (!lua_istable(L, -1)) return 0;
  const int metatable = lua_gettop(L);
  lua_pushcfunction(L, loreReaderFinalise);
  lua_setfield(L, metatable, "__gc");
  lua_pushboolean(L, 0);
  lua_setfield(L, metatable, "__metatable");
  lua_createtable(L, 0, 2);
  pushScriptNative(L, loreReaderJump);
  lua_setfield(L, -2, "Jump");
  pushScriptNative(L, loreReaderStep);
  lua_pushcfunction(L, raiseIfInterruption);
  runBuiltinChunk(L, readerNextChunk, "Lore", 2, 1);
  // A chunk that failed to load leaves its arguments, the native functions, behind.
  if (lua_gettop(L) == metatable + 2 && !lua_iscfunction(L, -1)) lua_setfield(L, -2, "Next");
  lua_settop(L, metatable + 1);
  lua_setfield(L, metatable, "F");
  lua_settop(L, metatable);
  loreLua.readerMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return 0;
}

constexpr LuaGlobal loreGlobals[] = {
    {"getLanguages", luaGetLanguages},
    {"setLanguage", luaSetLanguage},
    {"currentLanguage", luaCurrentLanguage},
    {"readLore", luaReadLore},
};

}  // namespace

void freeRemainingLoreReaders() { liveReaders.freeAll(freeLoreReader); }

void registerLoreApi(lua_State* L) {
  registerLuaGlobals(L, loreGlobals);
  runProtected(L, 0, 0, buildReaderTables);
}

}  // namespace qv
