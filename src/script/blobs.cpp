#include "script/blobs.h"

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/quit_request.h"
#include "physics/bodies.h"
#include "resources/lua_resources.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/blob_order.h"
#include "script/builtin_chunk.h"
#include "script/handles.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "script/stack_check.h"

namespace qv {

BlobState blobState;

namespace {

// Set when a walk starts on the current list; a change made then must not alter that
// table, so it works on a copy. Cleared once the current list is a copy no walker holds.
bool listShared = false;

bool rawFlag(lua_State* L, int index, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, index);
  bool set = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return set;
}

void setRawField(lua_State* L, int index, const char* key) {  // value on the stack top
  lua_pushstring(L, key);
  lua_insert(L, -2);
  lua_rawset(L, index);
}

bool isActive(lua_State* L, int index) { return rawFlag(L, index, "_ACTQVE"); }

// The thread the state was made with. A coroutine is a thread of the same state, with its
// registry and so its one active list: the state is known by its main thread.
lua_State* mainThreadOf(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main;
}

// The engine's lists hold what the global tInsert stored, and a game may have replaced it
// with a function of its own (one that appends the position it is given, say). An entry
// that is no table is never read as a blob: it is named in a warning and skipped.
bool isBlobEntry(lua_State* L, int entry, const char* list, lua_Integer position) {
  if (lua_istable(L, entry)) return true;
  logWarning(std::string(list) + " entry " + std::to_string(position) + " is a " + luaL_typename(L, entry) +
             ", not a blob, and is skipped");
  return false;
}

void setActive(lua_State* L, int index, bool active) {
  if (active)
    lua_pushboolean(L, 1);
  else
    lua_pushnil(L);
  setRawField(L, index, "_ACTQVE");
}

std::string blobScriptName(lua_State* L, int blob);

int getFieldBody(lua_State* L) {  // (table, key)
  lua_gettable(L, 1);
  return 1;
}

// The (Script, field) pairs whose failed read was logged: a class whose "__index" raises
// raises at every read, and the list's searches read the depths of other blobs too.
std::set<std::pair<std::string, std::string>>& loggedFieldFailures() {
  static std::set<std::pair<std::string, std::string>> logged;
  return logged;
}

// Pushes `field` of the blob at `index`, read with metamethods as the game's code reads it
// (a class may give a default, or compute it). That "__index" is game code and may raise;
// an error must not end the walk that asked halfway through its tree, so the read is
// protected: a failure pushes nil, and is a warning naming the blob's Script, the field and
// what its nil stands for (`meaning`), once per Script and field.
void pushBlobField(lua_State* L, int index, const char* field, const char* meaning) {
  index = lua_absindex(L, index);
  lua_pushstring(L, field);
  if (lua_rawget(L, index) != LUA_TNIL || !lua_getmetatable(L, index)) return;  // no metamethod to run
  lua_pop(L, 2);
  lua_pushcfunction(L, getFieldBody);
  lua_pushvalue(L, index);
  lua_pushstring(L, field);
  if (lua_pcall(L, 2, 1, 0) == LUA_OK) return;
  const std::string script = blobScriptName(L, index);
  if (loggedFieldFailures().emplace(script, field).second) {
    const std::string subject = script.empty() ? "a blob" : "the blob of Script \"" + script + "\"";
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, -1));
      lua_remove(L, -2);
    }
    lua_pushstring(L, ("; the blob walk read " + std::string(field) + " of " + subject + ", which " + meaning).c_str());
    lua_concat(L, 2);  // the error's own text first: it names the place that raised
    logLuaError(L);
  } else {
    lua_pop(L, 1);
  }
  lua_pushnil(L);
}

// A blob's depth, converted as Lua converts numbers; anything that is not a number
// (a failed read too) reads 0.
double readDepth(lua_State* L, int index) {
  pushBlobField(L, index, "depth", "counts as depth 0");
  int isNumber = 0;
  double depth = lua_tonumberx(L, -1, &isNumber);
  lua_pop(L, 1);
  return isNumber ? depth : 0.0;
}

double depthOfEntry(lua_State* L, int list, size_t i) {
  lua_rawgeti(L, list, static_cast<lua_Integer>(i));
  double depth = lua_istable(L, -1) ? readDepth(L, lua_gettop(L)) : 0.0;
  lua_pop(L, 1);
  return depth;
}

bool entryIs(lua_State* L, int list, size_t i, int blob) {
  lua_rawgeti(L, list, static_cast<lua_Integer>(i));
  bool same = lua_rawequal(L, -1, blob);
  lua_pop(L, 1);
  return same;
}

// A class instance answers _CLASSNM (through its metatable); plain blobs do not.
bool isClassInstance(lua_State* L, int index) {
  pushBlobField(L, index, "_CLASSNM", "counts as no class instance");
  bool instance = !lua_isnil(L, -1);
  lua_pop(L, 1);
  return instance;
}

// Counts a change of the active list, for the walks in progress to see.
void noteListChange(lua_State* L) {
  ++blobState.listChanges;
  if (blobState.walkMarksRef == LUA_NOREF) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.walkMarksRef);
  lua_pushinteger(L, static_cast<lua_Integer>(blobState.listChanges));
  lua_rawseti(L, -2, 1);
  lua_pop(L, 1);
}

// Pushes the active list that a change may alter: the current one, or, while a walk holds
// the current one, a copy that replaces it.
void pushListForChange(lua_State* L) {
  noteListChange(L);
  pushActiveBlobList(L);
  if (blobState.walks == 0 || !listShared) return;
  int old = lua_gettop(L);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, old));
  lua_createtable(L, static_cast<int>(n < 0x7fffffff ? n : 0), 0);
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_rawgeti(L, old, i);
    lua_rawseti(L, -2, i);
  }
  lua_remove(L, old);
  lua_pushvalue(L, -1);
  luaL_unref(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
  blobState.activeBlobListRef = luaL_ref(L, LUA_REGISTRYINDEX);
  listShared = false;
}

// The active list's order while the standard functions change it (see blobs.h). `on`: the
// tree is the list, and the Lua table lags behind it when `stale` is set.
struct NativeOrder {
  bool on = false;
  bool stale = false;
  PositionTree tree;
  std::unordered_map<const void*, uint32_t> nodeOf;  // a listed blob's node
};
NativeOrder nativeOrder;

// A new, empty native list (the Lua list was just made empty).
void resetNativeOrder(lua_State* L) {
  nativeOrder.tree.clear();
  nativeOrder.nodeOf.clear();
  nativeOrder.on = true;
  nativeOrder.stale = false;
  lua_newtable(L);
  if (blobState.orderEntriesRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  blobState.orderEntriesRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Writes the tree out into the Lua list. While a walk holds the current table, a new one
// takes its place, so the walk goes on over the list as it found it.
void writeOutNativeOrder(lua_State* L) {
  if (!nativeOrder.on || !nativeOrder.stale) return;
  QV_CHECK_STACK(L, 0);
  const size_t n = nativeOrder.tree.size();
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
  size_t oldLength = lua_rawlen(L, -1);
  if (blobState.walks > 0 && listShared) {
    lua_pop(L, 1);
    lua_createtable(L, static_cast<int>(n < 0x7fffffff ? n : 0), 0);
    lua_pushvalue(L, -1);
    luaL_unref(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
    blobState.activeBlobListRef = luaL_ref(L, LUA_REGISTRYINDEX);
    listShared = false;
    oldLength = 0;
  }
  const int list = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  const int entries = list + 1;
  lua_Integer i = 0;
  nativeOrder.tree.forEach([&](uint32_t node) {
    lua_rawgeti(L, entries, node);
    lua_rawseti(L, list, ++i);
  });
  for (size_t j = oldLength; j > n; --j) {
    lua_pushnil(L);
    lua_rawseti(L, list, static_cast<lua_Integer>(j));
  }
  lua_settop(L, list - 1);
  nativeOrder.stale = false;
}

// Makes the tree hold the Lua list as it stands, when every entry is a blob listed once
// (not so after a game's own tInsert stored other values); false leaves it off.
bool adoptLuaList(lua_State* L) {
  QV_CHECK_STACK(L, 0);
  resetNativeOrder(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
  const int list = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  const int entries = list + 1;
  const size_t n = lua_rawlen(L, list);
  bool adopted = true;
  for (size_t i = 1; i <= n && adopted; ++i) {
    lua_rawgeti(L, list, static_cast<lua_Integer>(i));
    adopted = lua_istable(L, -1) && nativeOrder.nodeOf.emplace(lua_topointer(L, -1), 0).second;
    if (adopted) {
      const uint32_t node = nativeOrder.tree.newNode();
      nativeOrder.nodeOf[lua_topointer(L, -1)] = node;
      lua_rawseti(L, entries, node);
      nativeOrder.tree.insertAt(i, node);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_settop(L, list - 1);
  if (!adopted) {
    nativeOrder.tree.clear();
    nativeOrder.nodeOf.clear();
    nativeOrder.on = false;
  }
  return adopted;
}

// Whether a change may go to the tree: the global that the change calls (looked up at use)
// is the standard function. A game's own is called with the Lua list, written out first,
// and from then on the Lua list is the only one until the standard functions are back.
bool useNativeOrder(lua_State* L, bool standard) {
  if (standard) return nativeOrder.on || adoptLuaList(L);
  if (nativeOrder.on) {
    writeOutNativeOrder(L);
    nativeOrder.on = false;
    nativeOrder.tree.clear();
    nativeOrder.nodeOf.clear();
  }
  return false;
}

double depthOfNode(lua_State* L, int entries, uint32_t node) {
  lua_rawgeti(L, entries, node);
  double depth = lua_istable(L, -1) ? readDepth(L, lua_gettop(L)) : 0.0;
  lua_pop(L, 1);
  return depth;
}

// tInsert(list, position, blob) on the tree, the position found as on the Lua list.
void insertNative(lua_State* L, int blob, double depth) {
  QV_CHECK_STACK(L, 0);
  noteListChange(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  const int entries = lua_gettop(L);
  // A depth's "__index" is game code and may change the list: the probes stay in range.
  size_t position = depthInsertPosition(nativeOrder.tree.size(), depth, [&](size_t i) {
    return i <= nativeOrder.tree.size() ? depthOfNode(L, entries, nativeOrder.tree.at(i)) : 0.0;
  });
  if (!nativeOrder.on || nativeOrder.nodeOf.count(lua_topointer(L, blob))) {
    lua_pop(L, 1);
    return;
  }
  if (position > nativeOrder.tree.size() + 1) position = nativeOrder.tree.size() + 1;
  const uint32_t node = nativeOrder.tree.newNode();
  lua_pushvalue(L, blob);
  lua_rawseti(L, entries, node);
  nativeOrder.nodeOf[lua_topointer(L, blob)] = node;
  nativeOrder.tree.insertAt(position, node);
  nativeOrder.stale = true;
  lua_pop(L, 1);
}

// tRemove(list, its position) on the tree; false when the blob is not listed there.
bool removeNative(lua_State* L, int blob) {
  auto found = nativeOrder.nodeOf.find(lua_topointer(L, blob));
  if (found == nativeOrder.nodeOf.end()) return false;
  noteListChange(L);
  const uint32_t node = found->second;
  nativeOrder.nodeOf.erase(found);
  nativeOrder.tree.erase(node);
  nativeOrder.stale = true;
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  lua_pushnil(L);
  lua_rawseti(L, -2, node);
  lua_pop(L, 1);
  return true;
}

// Calls the global tInsert or tRemove (as scripts may have replaced it) in protected mode
// with the `nargs` values on the stack top, which it pops.
bool callListFunction(lua_State* L, const char* name, int nargs) {
  lua_getglobal(L, name);
  lua_insert(L, -nargs - 1);
  return callProtected(L, nargs, 0);
}

bool isStandardFunction(lua_State* L, int index, lua_CFunction standard) {
  return standard && lua_tocfunction(L, index) == standard;
}

// Whether `value` stands in `list`: at `position` (where the standard functions put it)
// or anywhere else.
bool listHolds(lua_State* L, int list, lua_Integer position, int value) {
  if (lua_rawgeti(L, list, position) != LUA_TNIL && lua_rawequal(L, -1, value)) {
    lua_pop(L, 1);
    return true;
  }
  lua_pop(L, 1);
  for (lua_Integer i = 1; lua_rawgeti(L, list, i) != LUA_TNIL; ++i) {
    bool same = lua_rawequal(L, -1, value);
    lua_pop(L, 1);
    if (same) return true;
  }
  lua_pop(L, 1);
  return false;
}

// The Script a blob was made from, or null for a plain table.
Resource* blobScript(lua_State* L, int blob) {
  lua_pushstring(L, "_RSRFNM");
  lua_rawget(L, blob);
  ObjectHandle* handle = toHandle(L, -1);
  lua_pop(L, 1);
  if (!handle || !handle->pointer || !handle->typeName || std::strcmp(handle->typeName, "Script") != 0) return nullptr;
  return static_cast<Resource*>(handle->pointer);
}

// The name of the Script a blob was made from, or "" for a plain table.
std::string blobScriptName(lua_State* L, int blob) {
  Resource* script = blobScript(L, blob);
  return script ? script->canonicalName : std::string();
}

// The blob methods the engine is running, innermost last: who made a request, for the
// warning of a flush that never ends. Each blob is on the Lua stack while its method runs,
// which keeps its Script loaded.
struct RunningMethod {
  Resource* script;
  const char* name;
};
std::vector<RunningMethod> runningMethods;

// Who made the last blob request: the Script and method of the innermost method running
// then, or no name when none was (Update, a scene call).
struct Requester {
  std::string script;
  const char* method = nullptr;
};
Requester lastRequester;

// A game's own tInsert or tRemove (the global at `function`) that did not do what the
// engine asked of it. The warning names the function's place when it is Lua code (where
// `function tInsert(...)` stands), and the blob's Script.
void warnReplacedListFunction(lua_State* L, const char* name, int function, int blob, const char* outcome) {
  std::string place;
  if (lua_type(L, function) == LUA_TFUNCTION) {
    lua_Debug ar;
    lua_pushvalue(L, function);
    if (lua_getinfo(L, ">S", &ar) && ar.linedefined > 0)
      place = std::string(ar.short_src) + ":" + std::to_string(ar.linedefined) + ": ";
  }
  std::string what = !place.empty()                ? std::string("with the function defined here")
                     : lua_iscfunction(L, function) ? std::string("with a native function")
                                                    : std::string("with a ") + luaL_typename(L, function) + " value";
  std::string script = blobScriptName(L, blob);
  std::string subject = script.empty() ? "the blob" : "the blob of Script \"" + script + "\"";
  logWarning(place + "the engine's blob lists call the global " + name + ", and the game replaced it " + what +
             "; " + subject + " was not " + outcome);
}

int callBlobMethodBody(lua_State* L) {  // (blob, name)
  lua_pushvalue(L, 2);
  if (lua_gettable(L, 1) == LUA_TNIL) return 0;
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  return 0;
}

// Looks up method `name` with metamethods and calls it with the blob. The lookup is inside
// the protected call too: an "__index" function may raise, and an operation halfway
// through its list must not be left there.
void callBlobMethod(lua_State* L, int blob, const char* name) {
  struct Running {
    Running(Resource* script, const char* name) { runningMethods.push_back({script, name}); }
    ~Running() { runningMethods.pop_back(); }
  } running(blobScript(L, blob), name);
  lua_pushcfunction(L, callBlobMethodBody);
  lua_pushvalue(L, blob);
  lua_pushstring(L, name);
  callProtected(L, 2, 0);
}

// Pushes a copy of the blob's raw _ATTL (or nothing, returning false): children may be
// attached or detached while their activation runs, and the walk must not skip one.
bool pushChildren(lua_State* L, int blob) {
  lua_pushstring(L, "_ATTL");
  lua_rawget(L, blob);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  int children = lua_gettop(L);
  lua_newtable(L);
  for (lua_Integer i = 1; lua_rawgeti(L, children, i) != LUA_TNIL; ++i) lua_rawseti(L, -2, i);
  lua_pop(L, 1);
  lua_remove(L, children);
  return true;
}

void deactivateChild(lua_State* L, int child) {
  QV_CHECK_STACK(L, 0);
  if (isClassInstance(L, child)) {
    removeBlobPhysics(L, child);
    return;
  }
  lua_pushvalue(L, child);
  deactivateBlobNow(L);
  lua_pop(L, 1);
}

void forEachChild(lua_State* L, int blob, void (*visit)(lua_State*, int, int)) {
  QV_CHECK_STACK(L, 0);
  if (!pushChildren(L, blob)) return;
  int children = lua_gettop(L);
  for (lua_Integer i = 1; lua_rawgeti(L, children, i) != LUA_TNIL; ++i) {
    {
      QV_CHECK_STACK(L, 0);
      if (isBlobEntry(L, -1, "Attached list", i)) visit(L, lua_gettop(L), blob);
    }
    lua_pop(L, 1);
  }
  lua_settop(L, children - 1);  // the nil that ended the loop and the copy
}

int removeChildPhysics(lua_State* L) {  // (Body object)
  removeBlobPhysics(L, 1);
  return 0;
}

// Takes the Body children of a blob out of the physics space, each in protected mode so
// that one broken child does not keep the others in the space.
void deactivateClassChildren(lua_State* L, int blob) {
  forEachChild(L, blob, [](lua_State* state, int child, int) {
    if (!isClassInstance(state, child)) return;
    lua_pushcfunction(state, removeChildPhysics);
    lua_pushvalue(state, child);
    callProtected(state, 1, 0);
  });
}

// The walk itself runs in Lua, so a method call is a call from Lua to Lua and the whole
// walk needs one protected call, not one per blob. When a method raises, the error is
// logged and the walk resumes after that blob; each walk makes its own walker, so a walk
// started inside a method keeps its own position. The walker checks a blob's flag only once
// the list has changed since the walk began (the change counter it shares with
// pushListForChange), since only then can a blob further on have been taken out.
constexpr const char* kWalkerChunk =
    "local marks<const> ,rawget<const> =...;"
    "return function() local at=0;"
    "return function(list,start,seen,key,fn) for i=start,#list do at=i;local b<const> =list[i];"
    "if marks[1]==seen or rawget(b,'_ACTQVE') then if fn then fn(b) else local f<const> =b[key];"
    "if f~=nil then f(b) end end end end end,"
    "function() return at end end";

// Keeps the count of walks in progress right whatever leaves the walk.
struct WalkGuard {
  WalkGuard() {
    ++blobState.walks;
    listShared = true;
  }
  ~WalkGuard() { --blobState.walks; }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;
};

// Walks the active list as it is now with the method named by the string at `key`, or,
// when `key` is 0, with the function at `function`.
void walkActiveBlobs(lua_State* L, int key, int function) {
  QV_CHECK_STACK(L, 0);
  if (blobState.owner != mainThreadOf(L) || blobState.walkerRef == LUA_NOREF) return;
  pushActiveBlobList(L);
  const int list = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.walkerRef);
  if (!callProtected(L, 0, 2)) {
    lua_settop(L, list - 1);
    return;
  }
  const int walker = list + 1, position = list + 2;
  WalkGuard guard;
  const lua_Integer changesAtStart = static_cast<lua_Integer>(blobState.listChanges);
  const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, list));
  lua_Integer start = 1;
  while (start <= count) {
    lua_pushvalue(L, walker);
    lua_pushvalue(L, list);
    lua_pushinteger(L, start);
    lua_pushinteger(L, changesAtStart);
    if (key)
      lua_pushvalue(L, key);
    else
      lua_pushnil(L);
    if (function)
      lua_pushvalue(L, function);
    else
      lua_pushnil(L);
    if (callProtected(L, 5, 0)) break;
    lua_pushvalue(L, position);
    lua_call(L, 0, 1);
    start = lua_tointeger(L, -1) + 1;
    lua_pop(L, 1);
  }
  lua_settop(L, list - 1);
}

}  // namespace

void makeScriptBlob(lua_State* L, int shell, Resource* script) {
  shell = lua_absindex(L, shell);
  pushResourceHandle(L, script);
  setRawField(L, shell, "_RSRFNM");
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.scriptClassesRef);
  lua_pushlstring(L, script->canonicalName.data(), script->canonicalName.size());
  if (lua_rawget(L, -2) == LUA_TTABLE)
    lua_setmetatable(L, shell);
  else
    lua_pop(L, 1);
  lua_pop(L, 1);
  callBlobMethod(L, shell, "Setup");
}

void createActiveBlobList(lua_State* L) {
  // The references belong to one Lua state. A new state (also one that the allocator
  // placed where a closed one was) has no marker in its registry and starts afresh.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &blobState);
  const bool marked = lua_toboolean(L, -1);
  lua_pop(L, 1);
  lua_State* main = mainThreadOf(L);
  if (blobState.owner != main || !marked) {
    blobState = BlobState{};
    blobState.owner = main;
    listShared = false;
    lua_pushboolean(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &blobState);
  }
  if (blobState.walkerRef == LUA_NOREF) {
    lua_getglobal(L, "tInsert");
    blobState.standardInsert = lua_tocfunction(L, -1);
    lua_getglobal(L, "tRemove");
    blobState.standardRemove = lua_tocfunction(L, -1);
    lua_pop(L, 2);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    blobState.walkMarksRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "rawget");
    int top = lua_gettop(L) - 2;
    runBuiltinChunk(L, kWalkerChunk, std::strlen(kWalkerChunk), "qveblob", 2, 1);
    if (lua_gettop(L) == top + 1) blobState.walkerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, top);
  }
  lua_newtable(L);
  if (blobState.activeBlobListRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
  blobState.activeBlobListRef = luaL_ref(L, LUA_REGISTRYINDEX);
  noteListChange(L);
  listShared = false;
  resetNativeOrder(L);
}

void forgetActiveBlobList() {
  blobState = BlobState{};
  loggedFieldFailures().clear();
  listShared = false;
  nativeOrder = NativeOrder{};
}

void pushActiveBlobList(lua_State* L) {
  writeOutNativeOrder(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
}

void runActiveBlobMethod(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  walkActiveBlobs(L, lua_gettop(L), 0);
  lua_pop(L, 1);
}

void runActiveBlobFunction(lua_State* L, int functionIndex) {
  walkActiveBlobs(L, 0, lua_absindex(L, functionIndex));
}

namespace {

// Lists the blob at `blob` by its depth. False when it could not be listed: it stays
// inactive, so a later request can list it.
bool listBlob(lua_State* L, int blob) {
  QV_CHECK_STACK(L, 0);
  const int top = lua_gettop(L);
  double depth = readDepth(L, blob);
  lua_getglobal(L, "tInsert");  // looked up at use: a game may have replaced it
  const int insert = lua_gettop(L);
  const bool standard = isStandardFunction(L, insert, blobState.standardInsert);
  if (useNativeOrder(L, standard)) {
    lua_settop(L, top);
    insertNative(L, blob, depth);
    return true;
  }
  pushListForChange(L);
  const int list = lua_gettop(L);
  size_t count = lua_rawlen(L, list);
  size_t position = depthInsertPosition(count, depth, [&](size_t i) { return depthOfEntry(L, list, i); });
  lua_pushvalue(L, insert);
  lua_pushvalue(L, list);
  lua_pushinteger(L, static_cast<lua_Integer>(position));
  lua_pushvalue(L, blob);
  bool listed = callProtected(L, 3, 0);
  if (!standard) {
    listed = listed && listHolds(L, list, static_cast<lua_Integer>(position), blob);
    if (!listed) warnReplacedListFunction(L, "tInsert", insert, blob, "activated");
  }
  lua_settop(L, top);
  return listed;
}

// Takes the blob at `blob` out of the list. False when it stays listed (a game's own
// tRemove left it there) or was not found ("Blob internal error"): it stays active.
bool unlistBlob(lua_State* L, int blob) {
  QV_CHECK_STACK(L, 0);
  const int top = lua_gettop(L);
  lua_getglobal(L, "tRemove");  // looked up at use
  const int remove = lua_gettop(L);
  const bool standard = isStandardFunction(L, remove, blobState.standardRemove);
  if (useNativeOrder(L, standard)) {
    if (removeNative(L, blob)) {
      lua_settop(L, top);
      return true;
    }
  } else {
    double depth = readDepth(L, blob);
    pushListForChange(L);
    const int list = lua_gettop(L);
    size_t count = lua_rawlen(L, list);
    const size_t position = findListedBlob(
        count, depth, [&](size_t i) { return depthOfEntry(L, list, i); },
        [&](size_t i) { return entryIs(L, list, i, blob); });
    if (position != 0) {
      lua_pushvalue(L, remove);
      lua_pushvalue(L, list);
      lua_pushinteger(L, static_cast<lua_Integer>(position));
      bool removed = callProtected(L, 2, 0);
      if (!standard) {
        removed = removed && !listHolds(L, list, static_cast<lua_Integer>(position), blob);
        if (!removed) warnReplacedListFunction(L, "tRemove", remove, blob, "deactivated");
      }
      lua_settop(L, top);
      return removed;
    }
  }
  lua_settop(L, top);
  // A blob of the list that a scene switch is taking out: it leaves with that list.
  bool retiring = false;
  if (blobState.retiringListRef != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.retiringListRef);
    int old = lua_gettop(L);
    size_t oldCount = lua_rawlen(L, old);
    for (size_t i = 1; i <= oldCount && !retiring; ++i) retiring = entryIs(L, old, i, blob);
    lua_settop(L, top);
  }
  if (!retiring) logMessage("WARNING", "Blob internal error", LogLevel::Warning);
  return retiring;
}

// Activation and deactivation carry a blob's plain children along, and theirs in turn.
// The tree is walked with a work list of its own, not by native recursion, so a chain of
// attachments of any depth is walked: a Lua table that holds, per level, the blob and a
// copy of its attached list, and beside it the position of the next child per level.
// The order is that of walking each blob's children in list order, each child with all
// below it before the next: a blob is listed before its children, and its Activated runs
// once they are all active; its Deactivated runs before its children are taken out.
class AttachmentWalk {
 public:
  explicit AttachmentWalk(lua_State* L) : L_(L) {}

  // Enters the children of the blob at `blob`; false (nothing entered) when it has none.
  // The work table is made at the first blob with children, above the stack as found.
  bool enter(int blob) {
    if (!pushChildren(L_, blob)) return false;
    if (!work_) {
      lua_newtable(L_);
      lua_insert(L_, -2);
      work_ = lua_gettop(L_) - 1;
    }
    const lua_Integer level = static_cast<lua_Integer>(next_.size());
    lua_rawseti(L_, work_, 2 * level + 2);
    lua_pushvalue(L_, blob);
    lua_rawseti(L_, work_, 2 * level + 1);
    next_.push_back(1);
    return true;
  }

  bool done() const { return next_.empty(); }

  // Pushes the innermost level's blob and its next child (returning the child's position),
  // or, when that level has no more children, the blob and nil after leaving the level.
  lua_Integer pushNext() {
    const lua_Integer level = static_cast<lua_Integer>(next_.size()) - 1;
    lua_rawgeti(L_, work_, 2 * level + 1);
    lua_rawgeti(L_, work_, 2 * level + 2);
    const lua_Integer position = next_.back()++;
    if (lua_rawgeti(L_, -1, position) == LUA_TNIL) {
      next_.pop_back();
      lua_pushnil(L_);
      lua_rawseti(L_, work_, 2 * level + 1);
      lua_pushnil(L_);
      lua_rawseti(L_, work_, 2 * level + 2);
    }
    lua_remove(L_, -2);  // the copy of the attached list
    return position;
  }

  int work() const { return work_; }

 private:
  lua_State* L_;
  int work_ = 0;
  std::vector<lua_Integer> next_;
};

// Takes an active blob out: its Deactivated, then out of the list. False when it stays
// (it was not active, its Deactivated took it out itself, or it could not be unlisted).
bool takeOut(lua_State* L, int blob) {
  if (!isActive(L, blob)) return false;  // not listed: nothing to take out
  callBlobMethod(L, blob, "Deactivated");
  if (!isActive(L, blob)) return false;  // Deactivated took it out itself
  if (!unlistBlob(L, blob)) return false;
  setActive(L, blob, false);
  return true;
}

}  // namespace

void activateBlobNow(lua_State* L) {
  QV_CHECK_STACK(L, 0);
  const int root = lua_gettop(L);
  if (isActive(L, root)) return;  // listed once, whoever asks again
  if (!listBlob(L, root)) return;
  setActive(L, root, true);
  AttachmentWalk walk(L);
  if (!walk.enter(root)) callBlobMethod(L, root, "Activated");
  while (!walk.done()) {
    const lua_Integer position = walk.pushNext();
    const int parent = lua_gettop(L) - 1, child = parent + 1;
    if (lua_isnil(L, child)) {
      callBlobMethod(L, parent, "Activated");  // every child below it is active
    } else if (isBlobEntry(L, child, "Attached list", position)) {
      if (isClassInstance(L, child)) {
        addBlobPhysics(L, child, parent);
      } else if (!isActive(L, child) && listBlob(L, child)) {
        setActive(L, child, true);
        if (!walk.enter(child)) callBlobMethod(L, child, "Activated");
      }
    }
    lua_settop(L, walk.work());
  }
  lua_settop(L, root);
}

void deactivateBlobNow(lua_State* L) {
  QV_CHECK_STACK(L, 0);
  const int root = lua_gettop(L);
  if (!takeOut(L, root)) return;
  AttachmentWalk walk(L);
  walk.enter(root);
  while (!walk.done()) {
    const lua_Integer position = walk.pushNext();
    const int child = lua_gettop(L);
    if (!lua_isnil(L, child) && isBlobEntry(L, child, "Attached list", position)) {
      if (isClassInstance(L, child))
        removeBlobPhysics(L, child);
      else if (takeOut(L, child))
        walk.enter(child);
    }
    lua_settop(L, walk.work());
  }
  lua_settop(L, root);
}

namespace {

// The requests' bodies, run by runRequest below.
int activateRequest(lua_State* L) {
  lua_settop(L, 1);
  if (!lua_istable(L, 1) || rawFlag(L, 1, "_QVPRNT")) return 0;  // attached: follows its parent
  activateBlobNow(L);
  return 0;
}

int deactivateRequest(lua_State* L) {
  lua_settop(L, 1);
  if (!lua_istable(L, 1) || rawFlag(L, 1, "_QVPRNT")) return 0;
  deactivateBlobNow(L);
  return 0;
}

int switchRequest(lua_State* L) {
  lua_settop(L, 1);
  // The new list becomes the active one before the old blobs hear Deactivated, so the old
  // list is walked as it was, and what a blob method of a game without the standard list
  // functions changes (runRequest holds the requests) lands in the new list.
  pushActiveBlobList(L);
  int old = lua_gettop(L);
  int oldRef = blobState.activeBlobListRef;
  blobState.activeBlobListRef = LUA_NOREF;
  createActiveBlobList(L);
  int outerRetiring = blobState.retiringListRef;
  blobState.retiringListRef = oldRef;
  struct Restore {
    lua_State* L;
    int outer;
    int ref;
    ~Restore() {
      blobState.retiringListRef = outer;
      luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
  } restore{L, outerRetiring, oldRef};

  for (lua_Integer i = 1; lua_rawgeti(L, old, i) != LUA_TNIL; ++i) {
    int blob = lua_gettop(L);
    if (isBlobEntry(L, blob, "Active blob list", i) && isActive(L, blob)) {
      callBlobMethod(L, blob, "Deactivated");
      setActive(L, blob, false);
      // Plain children stand in the old list themselves; Bodies leave the physics space.
      deactivateClassChildren(L, blob);
    }
    lua_settop(L, old);
  }
  lua_settop(L, 1);

  if (lua_istable(L, 1)) {
    forEachInTable(L, 1, [](lua_State* state, int value) {
      if (!lua_istable(state, value) || rawFlag(state, value, "_QVPRNT")) return;
      lua_pushvalue(state, value);
      activateBlobNow(state);
      lua_pop(state, 1);
    });
  }
  return 0;
}

int attachRequest(lua_State* L) {
  lua_settop(L, 2);
  const int parent = 1, child = 2;
  if (!lua_istable(L, parent) || !lua_istable(L, child)) raiseScriptError(L, "invalid type(s)");
  bool instance = isClassInstance(L, child);
  if (instance) {
    pushBlobField(L, child, "_CLASSNM", "counts as no class instance");
    bool body = lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "Body") == 0;
    lua_pop(L, 1);
    if (!body) raiseScriptError(L, "invalid attachment");
  } else {
    if (rawFlag(L, child, "_QVPRNT")) raiseScriptError(L, "child already attached");
    lua_pushvalue(L, parent);
    setRawField(L, child, "_QVPRNT");
  }

  lua_pushstring(L, "_ATTL");
  lua_rawget(L, parent);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    setRawField(L, parent, "_ATTL");
  }
  lua_pushvalue(L, child);
  bool appended = callListFunction(L, "tInsert", 2);
  lua_settop(L, 2);
  if (!appended) return 0;

  if (isActive(L, parent) && !isActive(L, child)) {
    if (instance) {
      addBlobPhysics(L, child, parent);
    } else {
      lua_pushvalue(L, child);
      activateBlobNow(L);
      lua_pop(L, 1);
    }
  }
  return 0;
}

int detachRequest(lua_State* L) {
  lua_settop(L, 2);
  const int parent = 1, child = 2;
  if (!lua_istable(L, parent) || !lua_istable(L, child)) raiseScriptError(L, "invalid type(s)");
  lua_pushstring(L, "_ATTL");
  lua_rawget(L, parent);
  int children = lua_gettop(L);
  if (lua_istable(L, children)) {
    for (lua_Integer i = 1; lua_rawgeti(L, children, i) != LUA_TNIL; ++i) {
      bool match = lua_rawequal(L, -1, child);
      lua_pop(L, 1);
      if (!match) continue;
      lua_pushvalue(L, children);
      lua_pushinteger(L, i);
      callListFunction(L, "tRemove", 2);
      lua_settop(L, 2);
      if (isActive(L, parent)) deactivateChild(L, child);
      lua_pushnil(L);
      setRawField(L, child, "_QVPRNT");
      return 0;
    }
  }
  raiseScriptError(L, "invalid detach (not attached)");
}

// A request that a blob method makes while a request runs would run inside that
// request's walk of its tree (a call made in the scene, pause or slot phase runs at once,
// and so does what the methods it calls make; a Body's EndContact runs inside its blob's
// deactivation): it would change the tree under the walk, which then goes on from a state
// it did not make. Such requests are held and run, in the order made, once the request
// that was running has ended, as a request queued from Update runs after the one before
// it. A held request runs on a thread of its own, as a queued call runs, so an error it
// raises names no place of the game's line that made the outer request.
int holdRequest(lua_State* L, lua_CFunction body, int nargs) {
  if (blobState.heldRequestsRef == LUA_NOREF) {
    lua_newtable(L);
    blobState.heldRequestsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
  lua_createtable(L, nargs + 1, 1);
  lua_pushcfunction(L, body);
  lua_rawseti(L, -2, 1);
  for (int i = 1; i <= nargs; ++i) {
    lua_pushvalue(L, i);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushinteger(L, nargs);
  lua_setfield(L, -2, "n");
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  lua_pop(L, 1);
  return 0;
}

// One flush's count of requests, for the flush that never ends: a blob that stays in the
// list it sets is Deactivated and Activated again, so a director whose Activated sets a
// list holding itself switches again inside the same flush, for ever.
constexpr uint64_t kRunawayRequests = 10000;
struct FlushRequests {
  uint64_t flush = 0;  // scriptHost.flushesBegun when counted
  uint64_t requests = 0;
  uint64_t switches = 0;
  bool gameWasRunning = false;  // when the flush's first request ran
};
FlushRequests flushRequests;

void startRequestCount(uint64_t flush) {
  flushRequests = FlushRequests{};
  flushRequests.flush = flush;
  flushRequests.gameWasRunning = gameRunning.load() != 0;
}

// Counts a request about to run; false when it is dropped: the game was asked to end (a
// stop signal, the window closed) while a flush that has run an unreasonable number of
// requests goes on, and only dropping them lets that flush, and so the step, end.
bool admitRequest(lua_CFunction body) {
  if (flushRequests.flush != scriptHost.flushesBegun) startRequestCount(scriptHost.flushesBegun);
  FlushRequests& count = flushRequests;
  ++count.requests;
  if (body == switchRequest && ++count.switches == kRunawayRequests) {
    const Requester& by = lastRequester;
    std::string maker = "outside any blob's Activated or Deactivated";
    if (by.method)
      maker = std::string("by the ") + by.method + " of " +
              (by.script.empty() ? std::string("a blob") : "the blob of Script \"" + by.script + "\"");
    logWarning("setActiveBlobs made " + std::to_string(kRunawayRequests) +
               " scene switches in one flush of the step's calls, the last one asked for " + maker +
               "; a blob that stays in the list it sets is Deactivated and Activated again, so a switch its "
               "Activated makes repeats for ever (keep that blob out of the list, or switch from Update)");
  }
  return !(count.requests > kRunawayRequests && count.gameWasRunning && gameRunning.load() == 0);
}

// Runs the held requests until none is left (those they make are held in turn, at the
// end of the same list, which is only read here: the one drainer is the outermost request).
void runHeldRequests(lua_State* L) {
  if (blobState.heldRequestsRef == LUA_NOREF) return;
  QV_CHECK_STACK(L, 0);
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
  const int held = top + 1;
  if (lua_rawgeti(L, held, 1) != LUA_TTABLE) {
    lua_settop(L, top);
    return;
  }
  lua_pop(L, 1);
  lua_State* thread = lua_newthread(L);  // at held + 1, so it lives while the requests run
  for (lua_Integer i = 1; lua_rawgeti(L, held, i) == LUA_TTABLE; ++i) {
    const int entry = lua_gettop(L);
    lua_getfield(L, entry, "n");
    const int nargs = static_cast<int>(lua_tointeger(L, -1));
    lua_rawgeti(L, entry, 1);
    const lua_CFunction body = lua_tocfunction(L, -1);
    lua_settop(L, entry);
    if (admitRequest(body)) {
      luaL_checkstack(L, nargs + 1, "too many held arguments");
      for (int k = 1; k <= nargs + 1; ++k) lua_rawgeti(L, entry, k);
      lua_xmove(L, thread, nargs + 1);
      callProtected(thread, nargs, 0);
    }
    lua_settop(L, held + 1);
  }
  lua_settop(L, top);
  lua_newtable(L);  // every entry has run: the next hold starts a list of its own
  lua_rawseti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
}

// Runs the request `body` with the arguments on the stack, or holds it while another runs.
int runRequest(lua_State* L, lua_CFunction body) {
  const int nargs = lua_gettop(L);
  if (blobState.requestsRunning > 0) return holdRequest(L, body, nargs);
  if (!admitRequest(body)) return 0;
  struct Running {
    Running() { ++blobState.requestsRunning; }
    ~Running() { --blobState.requestsRunning; }
  } running;
  lua_pushcfunction(L, body);
  lua_insert(L, 1);
  const bool ok = lua_pcall(L, nargs, 0, 0) == LUA_OK;
  runHeldRequests(L);
  if (!ok) lua_error(L);  // the error of the request itself, reported where it always was
  return 0;
}

}  // namespace

int applyActivateBlob(lua_State* L) { return runRequest(L, activateRequest); }
int applyDeactivateBlob(lua_State* L) { return runRequest(L, deactivateRequest); }
int applySetActiveBlobs(lua_State* L) { return runRequest(L, switchRequest); }
int applyAttach(lua_State* L) { return runRequest(L, attachRequest); }
int applyDetach(lua_State* L) { return runRequest(L, detachRequest); }

void noteBlobRequest() {
  if (runningMethods.empty()) {
    lastRequester.method = nullptr;
    return;
  }
  const RunningMethod& innermost = runningMethods.back();
  lastRequester.method = innermost.name;
  if (innermost.script)
    lastRequester.script.assign(innermost.script->canonicalName);
  else
    lastRequester.script.clear();
}

void deactivateAllBlobs(lua_State* L) {
  if (blobState.owner != mainThreadOf(L) || blobState.activeBlobListRef == LUA_NOREF) return;
  // A count of its own: the shutdown's requests are never dropped.
  startRequestCount(scriptHost.flushesBegun);
  lua_pushcfunction(L, applySetActiveBlobs);
  lua_newtable(L);
  callProtected(L, 1, 0);
}

}  // namespace qv
