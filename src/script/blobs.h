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
// nothing is locked. The files: blob_list.cpp (the active list and its order),
// blob_walks.cpp (the walks of the list and of a blob's tree, with the rules every walk
// keeps), blob_requests.cpp (the requests and attachments), blob_fields.cpp (the fields).
//
// The list is a Lua array, as a game's own tInsert and tRemove (called at use) expect it.
// While those globals hold the standard table.insert and table.remove, the engine keeps the
// list's order in a native tree instead, where a blob enters or leaves any place in
// O(log n), and writes the array out when it is next read (a walk, pushActiveBlobList, a
// game's own function given the list): what anyone reads is what the standard functions
// would have made.

#include <lua.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/blob_order.h"

namespace qv {

struct Resource;

// The active list's order while the standard functions change it. `on`: the tree is the
// list, and the Lua table lags behind it when `stale` is set.
struct NativeBlobOrder {
  bool on = false;
  bool stale = false;
  PositionTree tree;
  std::unordered_map<const void*, uint32_t> nodeOf;  // a listed blob's node
};

// A blob method the engine is running (Setup, Activated, Deactivated). Its blob is on the
// Lua stack meanwhile, which keeps its Script loaded.
struct RunningBlobMethod {
  Resource* script;  // null for a plain table
  const char* name;
};

struct BlobState {
  lua_State* owner = nullptr;  // the main thread of the state the references below belong to
  int activeBlobListRef = LUA_NOREF;  // registry reference of the active list
  // Set while a scene switch calls the Deactivated methods of the active list's blobs: the
  // list then holds blobs that are no longer active, and a walk reaches them all the same.
  bool listHoldsInactive = false;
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
  // While the list is changed by those two, its order is kept natively (nativeOrder,
  // blob_list.cpp) and the Lua table is brought up to date when it is next read; this
  // table holds the listed blobs by their node there.
  int orderEntriesRef = LUA_NOREF;
  // Requests running (the outermost and none other: the rest are held), the table of those
  // held meanwhile, and the entries of it still to run (heldNext to heldCount).
  int requestsRunning = 0;
  int heldRequestsRef = LUA_NOREF;
  lua_Integer heldNext = 1;
  lua_Integer heldCount = 0;
  // Set when a walk starts on the current list; a change made then must not alter that
  // table, so it works on a copy. Cleared once the current list is a copy no walker holds.
  bool listShared = false;
  NativeBlobOrder nativeOrder;
  std::vector<RunningBlobMethod> runningMethods;  // innermost last
  // The (Script, field) pairs whose failed read was logged: a class whose "__index" raises
  // raises at every read, and the list's searches read the depths of other blobs too.
  std::set<std::pair<std::string, std::string>> loggedFieldFailures;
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
// runs (by a blob method it calls) is held until that one has ended (blob_walks.cpp).
int applyActivateBlob(lua_State* L);    // (blob)
int applyDeactivateBlob(lua_State* L);  // (blob)
int applySetActiveBlobs(lua_State* L);  // (list)
int applyAttach(lua_State* L);          // (parent, child)
int applyDetach(lua_State* L);          // (parent, child)

// Counts a request about to be queued, `request` the name of the global that makes it,
// for a flush whose requests never end (flush_watch.h). `generation` is set to the
// request's place in its chain: 1 for one made in the flush by no request, one more than
// the request whose blob methods made it, 0 outside a flush.
enum class BlobRequestAdmission {
  Dropped,
  Admitted,
  // Made after the game was asked to end: queued with afterStopMark as its last argument,
  // so that the requests it makes in turn count against the bound.
  AdmittedAfterStop,
};
BlobRequestAdmission admitBlobRequest(const char* request, lua_Integer& generation);
// A queued request's last two arguments: its generation, then one of the marks' light
// userdata (the one after the stop, or the plain one).
void* afterStopMark();
void* queuedRequestMark();

// Deactivates every active blob and leaves the list empty, in protected mode (shutdown).
void deactivateAllBlobs(lua_State* L);

}  // namespace qv
