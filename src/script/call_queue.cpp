#include "script/call_queue.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"
#include "script/flush_watch.h"
#include "script/protected_call.h"
#include "script/script_place.h"
#include "script/script_host.h"
#include "script/script_interrupt.h"

namespace qv {
namespace {

// Each pending call is the array {function, argument 1, ..., argument N} with its
// argument count in the raw field "n": an array alone cannot carry trailing or inner
// nils, and a call must receive exactly the arguments it was queued with.
constexpr const char* kCountField = "n";
// Where the game queued a native function ("[main]:4: "), which has no place of its own.
constexpr const char* kPlaceField = "w";

void pushPhaseList(lua_State* L, uint64_t phase) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.callQueueRef);
  lua_rawgeti(L, -1, static_cast<lua_Integer>(phase));
  lua_remove(L, -2);
}

// Pushes the entry at `entryIndex` as a function and its arguments; returns the argument
// count, or -1 (nothing pushed) when the stack cannot hold them. `countKey` is the index
// of the key string "n", pushed once per flush.
int pushEntry(lua_State* L, int entryIndex, int countKey) {
  lua_pushvalue(L, countKey);
  lua_rawget(L, entryIndex);
  lua_Integer count = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : -1;
  lua_pop(L, 1);
  if (count < 0) {
    // Not made by queueCall (a script's own tInsert put it there): up to its first nil.
    count = 0;
    while (lua_rawgeti(L, entryIndex, count + 2) != LUA_TNIL) {
      lua_pop(L, 1);
      ++count;
    }
    lua_pop(L, 1);
  }
  if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count) + 1)) return -1;
  for (lua_Integer element = 1; element <= count + 1; ++element) lua_rawgeti(L, entryIndex, element);
  return static_cast<int>(count);
}

// Entries of another shape than the walk's own cases: more than three arguments, a count
// that is not 0 to 3, or not a table at all (skipped).
int callEntry(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE) return 0;
  lua_pushstring(L, kCountField);
  const int count = pushEntry(L, 1, 2);
  if (count < 0) {
    lua_pushliteral(L, "stack overflow (too many queued arguments)");
    logLuaError(L);
    return 0;
  }
  lua_call(L, count, 0);
  return 0;
}

// The walk over a phase's list is Lua: each queued call is then a call from Lua to Lua,
// far cheaper than a native lua_call (which enters a new interpreter loop per call), and
// the usual entries (up to three arguments) need no native help at all. Calls queued for
// this phase while it runs join the same pass: the walk runs up to the list's length, then
// looks again. It tests no entry for nil: reading `n` of a missing entry (a hole a script's
// own tInsert left) raises, and the engine ends the pass there. Entries the engine made
// always hold `n`, so that read finds its key; a missing field would cost the slow path of
// a failed look-up on every entry. The usual one-argument call is the branch that falls
// through to the loop's end, so it runs no jump of its own.
// Past `bound`, every entry run was queued from inside the pass, an unreasonable number of
// them (a call that queues itself again never lets the pass end): from there the walk asks
// passGoesOn at every look again (flush_watch.h), and lets go of the entries it has run,
// moving those still to run to the list's front, so that such a pass holds the calls it
// has yet to run rather than every one it ran (a self-queueing call grew the state by
// 200 MB a second until the system's memory ran out). Only list slots are written: no
// allocation, so no finaliser, runs between the reads and the writes. It returns the index
// after the last entry it ran.
// The walk keeps no record of its position: the message handler of its protected call
// reads the loop's `i` where an error is raised, so the engine reopens the walk after it.
constexpr const char* kWalkChunkName = "=[callqueue]";
constexpr std::string_view kWalkErrorPrefix = "[callqueue]:";
constexpr const char* kWalkIndexName = "i";
constexpr std::string_view kWalkChunk = R"(local callEntry, passGoesOn, entryBegins = ...
return function(list, from, bound, pass)
  repeat
    local last = #list
    for i = from, last do
      if not entryBegins() then return i end
      local entry = list[i]
      local n = entry.n
      if n ~= 1 then
        if n == 0 then entry[1]()
        elseif n == 2 then entry[1](entry[2], entry[3])
        elseif n == 3 then entry[1](entry[2], entry[3], entry[4])
        else callEntry(entry) end
      else entry[1](entry[2]) end
    end
    from = last + 1
    if from > bound then
      if not passGoesOn(list, pass) then return from end
      local left = #list - last
      for k = 1, left do list[k] = list[last + k] end
      for k = last + left, left + 1, -1 do list[k] = nil end
      from, bound = 1, 0
    end
  until #list < from
  return from
end
)";

// One pass of a phase, as passGoesOn sees it.
struct PassWatch {
  uint64_t phase = 0;
  bool pastBound = false;  // the walk has moved its entries to the list's front
  bool warned = false;
  bool cut = false;  // ended early, the game having been asked to end
};

const char* phaseName(uint64_t phase) {
  switch (phase) {
    case CALL_PHASE_BLOBS: return "blob";
    case CALL_PHASE_SCENE: return "scene";
    case CALL_PHASE_PAUSE: return "pause";
    case CALL_PHASE_SLOT: return "slot";
    default: return "last";
  }
}

// The warning of a pass that runs away, naming the function queued last.
void warnRunawayPass(lua_State* L, int list, uint64_t phase) {
  lua_rawgeti(L, list, static_cast<lua_Integer>(lua_rawlen(L, list)));
  std::string queuedAt;
  if (lua_istable(L, -1)) {
    if (lua_getfield(L, -1, kPlaceField) == LUA_TSTRING) queuedAt = lua_tostring(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 1);
  } else {
    lua_pushnil(L);
  }
  GivenFunction last = describeGivenFunction(L, -1);
  lua_pop(L, 2);
  if (last.place.empty() && !queuedAt.empty()) {
    last.place = queuedAt;
    last.what += ", queued here";
  }
  const std::string name = phaseName(phase);
  logWarning(last.place + "the " + name + " phase of one flush has run " + std::to_string(kRunawayBound) +
             " calls queued while it ran, the last one queued of " + last.what + "; a call queued from inside its own "
             "phase runs in the same flush, not the next one, so a function that queues itself there again runs "
             "again at once, for ever, and the step never ends (to wait a frame, count the frames in an Update)");
}

// Called by the walk at every look again past the bound, with the list and the pass's
// PassWatch: warns once, and ends the pass once the game has been asked to end (a stop
// signal, the window's close), so that one stop ends a game whose pass never would.
int passGoesOn(lua_State* L) {
  auto* pass = static_cast<PassWatch*>(lua_touserdata(L, 2));
  if (pass == nullptr) return 0;
  pass->pastBound = true;
  // The blob phase's loops are warned about and cut by the blob requests' own watch.
  if (pass->phase == CALL_PHASE_BLOBS) {
    lua_pushboolean(L, true);
    return 1;
  }
  if (!pass->warned) {
    pass->warned = true;
    warnRunawayPass(L, 1, pass->phase);
  }
  pass->cut = gameAskedToEnd();
  lua_pushboolean(L, !pass->cut);
  return 1;
}

// Each entry is a call of its own for the stop watch: a loading step of forty pieces that
// each take a while is no call that never returns. After an interruption that cut the
// step, no further entry runs.
int entryBegins(lua_State* L) {
  lua_pushboolean(L, noteFlushEntry());
  return 1;
}

// The walk, made once per state and kept in the registry.
const char kWalkKey = 0;

void pushWalk(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kWalkKey) == LUA_TFUNCTION) return;
  lua_pop(L, 1);
  if (luaL_loadbufferx(L, kWalkChunk.data(), kWalkChunk.size(), kWalkChunkName, "t") != LUA_OK) lua_error(L);
  lua_pushcfunction(L, callEntry);
  lua_pushcfunction(L, passGoesOn);
  lua_pushcfunction(L, entryBegins);
  lua_call(L, 3, 1);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kWalkKey);
}

// Where an error raised inside the walk stopped it: the index of the entry being run, 0
// when unknown, and whether the walk's own instructions raised it (a queued value that
// cannot be called, or the end of a list with a hole) rather than a call it made.
struct WalkPosition {
  lua_Integer at = 0;
  bool raisedByWalk = false;
};

// The number of frames on the stack. lua_getstack walks down from the top, so each look
// costs the level it asks for; a doubling then halving search makes this O(d log d) in
// the depth, where reading every level in turn would be quadratic (a queued call that
// recursed until the stack overflowed stalled the step for minutes).
int stackHeight(lua_State* L) {
  lua_Debug frame;
  int present = 0, absent = 1;
  while (lua_getstack(L, absent, &frame)) {
    present = absent;
    if (absent > INT_MAX / 2) return absent + 1;
    absent *= 2;
  }
  while (absent - present > 1) {
    const int middle = present + (absent - present) / 2;
    if (lua_getstack(L, middle, &frame))
      present = middle;
    else
      absent = middle;
  }
  return present + 1;
}

// What the message handler needs: the position to fill, and the height of the stack the
// walk is called on, so that its frame is found at a known level however deep the error.
struct WalkSearch {
  WalkPosition position;
  int baseHeight = 0;
};

// The walk's message handler, with the walk and the search as upvalues. It runs where the
// error was raised, before the stack unwinds. The walk's frame sits just above the frames
// the flush was called with: counted from the bottom, it is at the same height whatever
// the failing call pushed above it (a flush started by a queued call has a walk and a
// handler of its own, which catch what is raised inside it). The error object is handed
// on unchanged.
int findWalkPosition(lua_State* L) {
  auto* search = static_cast<WalkSearch*>(lua_touserdata(L, lua_upvalueindex(2)));
  if (!lua_checkstack(L, 2)) return 1;
  // This handler is level 0; the walk is level 1 when its own instructions raised.
  const int level = stackHeight(L) - (search->baseHeight + 1);
  lua_Debug frame;
  if (level < 1 || !lua_getstack(L, level, &frame)) return 1;
  lua_getinfo(L, "f", &frame);
  const bool isWalk = lua_rawequal(L, -1, lua_upvalueindex(1));
  lua_pop(L, 1);
  if (!isWalk) return 1;
  search->position.raisedByWalk = level == 1;
  for (int local = 1; const char* name = lua_getlocal(L, &frame, local); ++local) {
    const bool found = std::strcmp(name, kWalkIndexName) == 0;
    if (found) search->position.at = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (found) break;
  }
  return 1;
}

// An error the walk's own instructions raised (a queued value that cannot be called)
// names the walk's line and slot: the warning says only what went wrong, as it would for
// a call the engine makes itself.
void dropWalkPosition(lua_State* L) {
  size_t length = 0;
  const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
  if (!text) return;
  std::string_view message(text, length);
  if (!message.starts_with(kWalkErrorPrefix)) return;
  const size_t colon = message.find(": ", kWalkErrorPrefix.size());
  if (colon == std::string_view::npos) return;
  message.remove_prefix(colon + 2);
  if (message.ends_with(")")) {
    const size_t open = message.rfind(" (");
    if (open != std::string_view::npos) message = message.substr(0, open);
  }
  const std::string plain(message);
  lua_pop(L, 1);
  lua_pushlstring(L, plain.data(), plain.size());
}

int flushPhases(lua_State* L) {
  WalkSearch search;
  WalkPosition& position = search.position;
  search.baseHeight = stackHeight(L);
  pushWalk(L);
  const int walk = lua_gettop(L);
  lua_pushvalue(L, walk);
  lua_pushlightuserdata(L, &search);
  lua_pushcclosure(L, findWalkPosition, 2);
  const int handler = walk + 1;
  for (uint64_t phase = CALL_PHASE_BLOBS; phase <= CALL_PHASE_LAST; ++phase) {
    scriptHost.callQueuePhase = phase;
    pushPhaseList(L, phase);
    const int list = lua_gettop(L);
    // A failing call is logged as a warning and the pass goes on with the next entry; an
    // entry that is not a table is skipped without a word, and a missing one (a hole) ends
    // the pass as the end of the list does. Where the failure cannot be placed (memory ran
    // out, so no handler ran) the pass ends rather than run a call twice.
    // Past `bound` every entry run was queued from inside the pass (PassWatch). The blob
    // phase holds the engine's own requests, whose loops the blob requests' own watch ends,
    // naming the request and the blob that asked: its pass is neither warned about nor cut
    // here, only let go of what it has run.
    const lua_Integer bound = static_cast<lua_Integer>(lua_rawlen(L, list)) + static_cast<lua_Integer>(kRunawayBound);
    PassWatch pass;
    pass.phase = phase;
    lua_Integer next = 1;
    int fresh = 0;  // the list that replaces this one
    for (;;) {
      bool endOfList = false;
      for (;;) {
        lua_pushvalue(L, walk);
        lua_pushvalue(L, list);
        lua_pushinteger(L, next);
        // Once past the bound, the walk has moved its entries: every look again asks
        // passGoesOn, whatever the index.
        lua_pushinteger(L, pass.pastBound ? 0 : bound);
        lua_pushlightuserdata(L, &pass);
        position = WalkPosition();
        if (lua_pcall(L, 4, 1, handler) == LUA_OK) {
          next = lua_tointeger(L, -1);
          lua_pop(L, 1);
          endOfList = true;
          break;
        }
        const lua_Integer at = position.at;
        const int type = at > 0 ? lua_rawgeti(L, list, at) : LUA_TNIL;
        if (at > 0) lua_pop(L, 1);
        if (type == LUA_TNIL && at > 0 && position.raisedByWalk) {
          lua_pop(L, 1);
          break;
        }
        if (type == LUA_TTABLE || type == LUA_TNIL) {
          dropWalkPosition(L);
          logLuaError(L);
        } else {
          lua_pop(L, 1);
        }
        if (type == LUA_TNIL) break;
        next = at + 1;
      }
      // The new list is made before the old one is read for the last time: the allocation
      // may run finalisers that queue calls here, which then still run in this pass.
      if (fresh == 0) {
        lua_newtable(L);
        fresh = lua_gettop(L);
      }
      if (!endOfList || pass.cut || scriptCallsCut() || static_cast<lua_Integer>(lua_rawlen(L, list)) < next) break;
    }
    if (pass.cut) {
      const lua_Integer left = static_cast<lua_Integer>(lua_rawlen(L, list)) - next + 1;
      logWarning("the game was asked to end while the " + std::string(phaseName(phase)) +
                 " phase of one flush kept queueing calls for itself: that pass ended there, and the " +
                 std::to_string(left) + (left == 1 ? " call still queued in it was dropped" : " calls still queued in it were dropped"));
    }
    // Nothing is allocated from the last read to the swap.
    lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.callQueueRef);
    lua_pushvalue(L, fresh);
    lua_rawseti(L, -2, static_cast<lua_Integer>(phase));
    lua_settop(L, list - 1);
  }
  return 0;
}

}  // namespace

void queueCall(lua_State* L, CallPhase phase, int count, bool notePlace) {
  const int function = lua_gettop(L);
  if (phase < scriptHost.callQueuePhase) {
    luaL_checkstack(L, count + 1, "too many arguments");
    lua_pushvalue(L, function);
    for (int i = function - count; i < function; ++i) lua_pushvalue(L, i);
    callProtected(L, count, 0);
    return;
  }

  // The caller may have used the room Lua promises it (the arguments it copied here).
  luaL_checkstack(L, 5, "too many arguments");
  lua_getglobal(L, "tInsert");
  pushPhaseList(L, phase);
  lua_createtable(L, count + 1, 1);
  lua_pushvalue(L, function);
  lua_rawseti(L, -2, 1);
  for (int i = 0; i < count; ++i) {
    lua_pushvalue(L, function - count + i);
    lua_rawseti(L, -2, i + 2);
  }
  lua_pushstring(L, kCountField);
  lua_pushinteger(L, count);
  lua_rawset(L, -3);
  if (notePlace && lua_iscfunction(L, function)) {
    const std::string place = gameCodePlace(L);
    lua_pushlstring(L, place.data(), place.size());
    lua_setfield(L, -2, kPlaceField);
  }
  callProtected(L, 2, 0);
}

void flushCallQueue(lua_State* L) {
  const bool outermost = scriptHost.callQueuePhase == 0;
  if (outermost) openFlushWatch();
  const DrivenCalls entries(DrivenCalls::FlushEntries);
  runProtected(L, 0, 0, flushPhases);
  scriptHost.callQueuePhase = 0;
  if (outermost) closeFlushWatch();
}

}  // namespace qv
