#include "script/blob_list.h"

#include <cstddef>
#include <string>

#include "core/log.h"
#include "script/blob_fields.h"
#include "script/blob_order.h"
#include "script/blob_walks.h"
#include "script/blobs.h"
#include "script/protected_call.h"
#include "script/script_place.h"
#include "script/stack_check.h"

namespace qv {
namespace {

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

// Pushes the active list that a change may alter: the current one, or, while a walk holds
// the current one, a copy that replaces it.
void pushListForChange(lua_State* L) {
  noteListChange(L);
  pushActiveBlobList(L);
  if (blobState.walks == 0 || !blobState.listShared) return;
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
  blobState.listShared = false;
}

// A new, empty native list (the Lua list was just made empty).
void resetNativeOrder(lua_State* L) {
  blobState.nativeOrder.tree.clear();
  blobState.nativeOrder.nodeOf.clear();
  blobState.nativeOrder.on = true;
  blobState.nativeOrder.stale = false;
  lua_newtable(L);
  if (blobState.orderEntriesRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  blobState.orderEntriesRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Writes the tree out into the Lua list. While a walk holds the current table, a new one
// takes its place, so the walk goes on over the list as it found it.
void writeOutNativeOrder(lua_State* L) {
  if (!blobState.nativeOrder.on || !blobState.nativeOrder.stale) return;
  QV_CHECK_STACK(L, 0);
  const size_t n = blobState.nativeOrder.tree.size();
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
  size_t oldLength = lua_rawlen(L, -1);
  if (blobState.walks > 0 && blobState.listShared) {
    lua_pop(L, 1);
    lua_createtable(L, static_cast<int>(n < 0x7fffffff ? n : 0), 0);
    lua_pushvalue(L, -1);
    luaL_unref(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
    blobState.activeBlobListRef = luaL_ref(L, LUA_REGISTRYINDEX);
    blobState.listShared = false;
    oldLength = 0;
  }
  const int list = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  const int entries = list + 1;
  lua_Integer i = 0;
  blobState.nativeOrder.tree.forEach([&](uint32_t node) {
    lua_rawgeti(L, entries, node);
    lua_rawseti(L, list, ++i);
  });
  for (size_t j = oldLength; j > n; --j) {
    lua_pushnil(L);
    lua_rawseti(L, list, static_cast<lua_Integer>(j));
  }
  lua_settop(L, list - 1);
  blobState.nativeOrder.stale = false;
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
    adopted = lua_istable(L, -1) && blobState.nativeOrder.nodeOf.emplace(lua_topointer(L, -1), 0).second;
    if (adopted) {
      const uint32_t node = blobState.nativeOrder.tree.newNode();
      blobState.nativeOrder.nodeOf[lua_topointer(L, -1)] = node;
      lua_rawseti(L, entries, node);
      blobState.nativeOrder.tree.insertAt(i, node);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_settop(L, list - 1);
  if (!adopted) {
    blobState.nativeOrder.tree.clear();
    blobState.nativeOrder.nodeOf.clear();
    blobState.nativeOrder.on = false;
  }
  return adopted;
}

// Whether a change may go to the tree: the global that the change calls (looked up at use)
// is the standard function. A game's own is called with the Lua list, written out first,
// and from then on the Lua list is the only one until the standard functions are back.
bool useNativeOrder(lua_State* L, bool standard) {
  if (standard) return blobState.nativeOrder.on || adoptLuaList(L);
  if (blobState.nativeOrder.on) {
    writeOutNativeOrder(L);
    blobState.nativeOrder.on = false;
    blobState.nativeOrder.tree.clear();
    blobState.nativeOrder.nodeOf.clear();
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
  size_t position = depthInsertPosition(blobState.nativeOrder.tree.size(), depth, [&](size_t i) {
    return i <= blobState.nativeOrder.tree.size() ? depthOfNode(L, entries, blobState.nativeOrder.tree.at(i)) : 0.0;
  });
  if (!blobState.nativeOrder.on || blobState.nativeOrder.nodeOf.count(lua_topointer(L, blob))) {
    lua_pop(L, 1);
    return;
  }
  if (position > blobState.nativeOrder.tree.size() + 1) position = blobState.nativeOrder.tree.size() + 1;
  const uint32_t node = blobState.nativeOrder.tree.newNode();
  lua_pushvalue(L, blob);
  lua_rawseti(L, entries, node);
  blobState.nativeOrder.nodeOf[lua_topointer(L, blob)] = node;
  blobState.nativeOrder.tree.insertAt(position, node);
  blobState.nativeOrder.stale = true;
  lua_pop(L, 1);
}

// tRemove(list, its position) on the tree; false when the blob is not listed there.
bool removeNative(lua_State* L, int blob) {
  auto found = blobState.nativeOrder.nodeOf.find(lua_topointer(L, blob));
  if (found == blobState.nativeOrder.nodeOf.end()) return false;
  noteListChange(L);
  const uint32_t node = found->second;
  blobState.nativeOrder.nodeOf.erase(found);
  blobState.nativeOrder.tree.erase(node);
  blobState.nativeOrder.stale = true;
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.orderEntriesRef);
  lua_pushnil(L);
  lua_rawseti(L, -2, node);
  lua_pop(L, 1);
  return true;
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

// A game's own tInsert or tRemove (the global at `function`) that did not do what the
// engine asked of it. The warning names the function's place when it is Lua code (where
// `function tInsert(...)` stands), and the blob's Script.
void warnReplacedListFunction(lua_State* L, const char* name, int function, int blob, const char* outcome) {
  const GivenFunction given = describeGivenFunction(L, function);
  const std::string what = "with " + given.what;
  std::string script = blobScriptName(L, blob);
  std::string subject = script.empty() ? "the blob" : "the blob of Script \"" + script + "\"";
  logWarning(given.place + "the engine's blob lists call the global " + name + ", and the game replaced it " + what +
             "; " + subject + " was not " + outcome);
}

}  // namespace

// Counts a change of the active list, for the walks in progress to see.
void noteListChange(lua_State* L) {
  ++blobState.listChanges;
  if (blobState.walkMarksRef == LUA_NOREF) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.walkMarksRef);
  lua_pushinteger(L, static_cast<lua_Integer>(blobState.listChanges));
  lua_rawseti(L, -2, 1);
  lua_pop(L, 1);
}

// Calls the global tInsert or tRemove (as scripts may have replaced it) in protected mode
// with the `nargs` values on the stack top, which it pops.
bool callListFunction(lua_State* L, const char* name, int nargs) {
  lua_getglobal(L, name);
  lua_insert(L, -nargs - 1);
  return callProtected(L, nargs, 0);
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
    lua_pushboolean(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &blobState);
  }
  if (blobState.walkerRef == LUA_NOREF) {
    lua_getglobal(L, "tInsert");
    blobState.standardInsert = lua_tocfunction(L, -1);
    lua_getglobal(L, "tRemove");
    blobState.standardRemove = lua_tocfunction(L, -1);
    lua_pop(L, 2);
    makeBlobWalker(L);
    // Made here, not at the first hold: a finaliser run by that allocation could hold a
    // request in a list of its own, which the first would then replace.
    lua_newtable(L);
    blobState.heldRequestsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_newtable(L);
  if (blobState.activeBlobListRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
  blobState.activeBlobListRef = luaL_ref(L, LUA_REGISTRYINDEX);
  noteListChange(L);
  blobState.listShared = false;
  resetNativeOrder(L);
}

void forgetActiveBlobList() { blobState = BlobState{}; }

void pushActiveBlobList(lua_State* L) {
  writeOutNativeOrder(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.activeBlobListRef);
}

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
  logMessage("WARNING", "Blob internal error", LogLevel::Warning);
  return false;
}

}  // namespace qv
