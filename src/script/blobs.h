#pragma once
// Blobs: the Lua tables the engine keeps active, ordered by their `depth`, and calls every
// step. A blob made from a Script has that script's class as its metatable; any table can
// be activated. The hidden raw fields:
//   _RSRFNM  the counted handle of the blob's Script (keeps it loaded while the blob lives)
//   _ACTQVE  true while the blob is in the active list
//   _QVPRNT  the parent while attached
//   _ATTL    the attached children (plain blobs and Body instances)
//
// Requests from Lua are queued in phase 1 of the call queue; the operations here are what
// the flush runs. Game thread only (and the shutdown path once the game thread has ended);
// nothing is locked.
//
// The list is a Lua array, as a game's own tInsert and tRemove (called at use) expect it.
// While those globals hold the standard table.insert and table.remove, the engine keeps the
// list's order in a native tree instead, where a blob enters or leaves any place in
// O(log n), and writes the array out when it is next read (a walk, pushActiveBlobList, a
// game's own function given the list): what anyone reads is what the standard functions
// would have made.
//
// The active list is walked by index while blob methods run, and a method can change it
// (a call made during phases 2 to 5 activates or deactivates at once). A change made while
// a walk is in progress therefore replaces the list by an altered copy instead of altering
// it in place, so the walker goes on over the list as it found it, skipping blobs that are
// no longer active.

#include <lua.hpp>

#include <cstdint>

namespace qv {

struct BlobState {
  lua_State* owner = nullptr;  // the main thread of the state the references below belong to
  int activeBlobListRef = LUA_NOREF;  // registry reference of the active list
  // The list that a scene switch is taking out, while it calls their Deactivated
  // methods; blobs in it still count as listed.
  int retiringListRef = LUA_NOREF;
  uint64_t listChanges = 0;  // counts every change of the active list
  int walks = 0;             // walks of the active list in progress
  // The Lua side of the walk: the maker of walkers, and the table whose element 1
  // mirrors listChanges for them.
  int walkerRef = LUA_NOREF;
  int walkMarksRef = LUA_NOREF;
  // table.insert and table.remove as tInsert and tRemove held them when the list was first
  // made: a global holding anything else is the game's own.
  lua_CFunction standardInsert = nullptr;
  lua_CFunction standardRemove = nullptr;
  // While the list is changed by those two, its order is kept natively (blobs.cpp) and
  // the Lua table is brought up to date when it is next read; this table holds the listed
  // blobs by their node there.
  int orderEntriesRef = LUA_NOREF;
  // Requests running (the outermost and none other: the rest are held) and the table of
  // those held meanwhile.
  int requestsRunning = 0;
  int heldRequestsRef = LUA_NOREF;
};

extern BlobState blobState;

struct Resource;

// Makes the table at `shell` a blob of the Script `script`: its _RSRFNM a counted handle of
// the script, its metatable the script's class (none while the script has not finished
// loading), then its Setup method called (protected). Raises only on memory errors.
void makeScriptBlob(lua_State* L, int shell, Resource* script);

// Makes a new empty active list (start-up). Raises only on memory errors.
void createActiveBlobList(lua_State* L);
// Forgets the list (the Lua state is about to close).
void forgetActiveBlobList();

// Pushes the active list.
void pushActiveBlobList(lua_State* L);

// Calls the method `name` of every active blob in list order, each with the blob as its
// one argument, in protected mode (errors are warnings). Never raises.
void runActiveBlobMethod(lua_State* L, const char* name);
// The same with the function at `functionIndex` called for every active blob.
void runActiveBlobFunction(lua_State* L, int functionIndex);

// The operations on the blob at the stack top; the stack is left as found. They read
// fields with metamethods and may raise: call them from a protected context.
// An already active blob is not listed twice; a blob that is not active is not taken out.
void activateBlobNow(lua_State* L);
void deactivateBlobNow(lua_State* L);

// The queued bodies (native Lua functions run by the call queue). One made while another
// runs (by a blob method it calls) is held until that one has ended (blobs.cpp).
int applyActivateBlob(lua_State* L);    // (blob)
int applyDeactivateBlob(lua_State* L);  // (blob)
int applySetActiveBlobs(lua_State* L);  // (list)
int applyAttach(lua_State* L);          // (parent, child)
int applyDetach(lua_State* L);          // (parent, child)

// Records who makes the request being queued (the blob method running now), for the
// warning of a flush whose requests never end.
void noteBlobRequest();

// Deactivates every active blob and leaves the list empty, in protected mode (shutdown).
void deactivateAllBlobs(lua_State* L);

}  // namespace qv
