#pragma once
// The phased call queue: Lua calls deferred to fixed points of the step.
//
// Changes to the set of running objects (blob activation, attachment, physics removals)
// must not happen while the engine walks its lists, so they are queued and run at the
// flush that follows the blobs' Update methods. A call queued for a phase that the
// running flush has already passed runs at once, so a flush never leaves work behind.
// Game thread only (and the shutdown path after the game thread has ended).

#include <lua.hpp>

#include <cstdint>

namespace qv {

enum CallPhase : uint64_t {
  CALL_PHASE_BLOBS = 1,  // blob activation, attachment, map and physics changes
  CALL_PHASE_SCENE = 2,  // addSceneCall
  CALL_PHASE_PAUSE = 3,  // addPauseCall
  CALL_PHASE_SLOT = 4,   // addSlotCall
  CALL_PHASE_LAST = 5,
};

// The function to call is on the stack top with its `count` arguments directly below it.
// Queues the call for `phase`, or, when a flush has already passed that phase, calls it
// at once in protected mode. Every argument is kept, nil ones included. Leaves the stack
// as it found it (the caller pops the function and arguments). Call it from a native Lua
// function or inside a protected call: running out of memory raises. With `notePlace`, a
// native function (a coroutine.wrap function, say, which has no place of its own) is
// queued with the place of the game's line that queued it, for the warning of a pass that
// runs away.
void queueCall(lua_State* L, CallPhase phase, int count, bool notePlace = false);

// Runs every pending call, phase 1 to 5; calls queued meanwhile for the phase being run
// or a later one run in the same flush. Each failing call is logged as a warning and the
// flush goes on. Afterwards every phase's list is a new empty table. Never raises.
void flushCallQueue(lua_State* L);

}  // namespace qv
