#include "script/call_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lua_test_state.h"
#include "script/script_host.h"

namespace {

// queueBlobCall(f, ...): what the blob functions do, in phase 1.
int queueBlobCall(lua_State* L) {
  const int count = lua_gettop(L) - 1;
  lua_rotate(L, 1, -1);
  qv::queueCall(L, qv::CALL_PHASE_BLOBS, count);
  return 0;
}

class CallQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    lua_register(lua.L, "queueBlobCall", queueBlobCall);
    // A record of what ran, in order.
    ASSERT_EQ(lua.run("trace = {}\n"
                      "function note(...) local parts = {} for i = 1, select('#', ...) do\n"
                      "  parts[i] = tostring((select(i, ...))) end\n"
                      "  trace[#trace + 1] = table.concat(parts, ',') end"),
              "");
  }
  // Flushes from engine code and returns the trace, joined by spaces.
  std::string flushAndTrace() {
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(qv::scriptHost.callQueuePhase, 0u);
    std::string trace;
    lua_getglobal(lua.L, "trace");
    for (lua_Integer i = 1; lua_rawgeti(lua.L, -1, i) != LUA_TNIL; ++i) {
      if (i > 1) trace += ' ';
      trace += lua_tostring(lua.L, -1);
      lua_pop(lua.L, 1);
    }
    lua_settop(lua.L, 0);
    lua.run("trace = {}");
    return trace;
  }
  qvtest::LuaTestState lua;
};

TEST_F(CallQueue, PhasesRunInOrderAndKeepQueueOrder) {
  ASSERT_EQ(lua.run("addSlotCall(note, 'slot')\n"
                    "addPauseCall(note, 'pause')\n"
                    "addSceneCall(note, 'scene1')\n"
                    "queueBlobCall(note, 'blobs')\n"
                    "addSceneCall(note, 'scene2')\n"
                    "addSceneCall(note, 'scene2')"),
            "");
  EXPECT_EQ(flushAndTrace(), "blobs scene1 scene2 scene2 pause slot");
  EXPECT_EQ(flushAndTrace(), "");  // every list is empty afterwards
}

// Queued calls used to be rebuilt up to their first nil, so f(1, nil, 3) arrived as f(1).
TEST_F(CallQueue, NilArgumentsArriveAsNil) {
  ASSERT_EQ(lua.run("addSlotCall(note, 1, nil, 3)\n"
                    "addSlotCall(note, nil, nil)\n"
                    "addSlotCall(note)"),
            "");
  EXPECT_EQ(flushAndTrace(), "1,nil,3 nil,nil ");
}

// Every count of arguments, and entries a script's own tInsert made in other shapes.
TEST_F(CallQueue, EntriesOfEveryShapeArriveWhole) {
  ASSERT_EQ(lua.run("for n = 0, 5 do addSceneCall(note, table.unpack({1, 2, 3, 4, 5}, 1, n)) end\n"
                    "local insert = tInsert\n"
                    "tInsert = function(list, entry)\n"
                    "  insert(list, {note, 'no count', 'given'})\n"
                    "  insert(list, {note, 'count', 'one', n = 1})\n"
                    "  insert(list, {note, 'below', 'zero', n = -1})\n"
                    "  insert(list, 'text') insert(list, false)\n"
                    "  insert(list, entry) end\n"
                    "addSceneCall(note, 'last')"),
            "");
  lua.clearLog();
  EXPECT_EQ(flushAndTrace(), " 1 1,2 1,2,3 1,2,3,4 1,2,3,4,5 no count,given count below,zero last");
  EXPECT_EQ(lua.log(), "");
}

TEST_F(CallQueue, EarlierPhasesRunAtOnceLaterOnesInTheSameFlush) {
  ASSERT_EQ(lua.run("addPauseCall(function() note('pause start') addSceneCall(note, 'scene now')\n"
                    "  addSlotCall(note, 'slot later') note('pause end') end)\n"
                    "queueBlobCall(function() note('blob') addSceneCall(note, 'scene later')\n"
                    "  queueBlobCall(note, 'blob appended') end)\n"
                    "queueBlobCall(note, 'blob second')"),
            "");
  EXPECT_EQ(flushAndTrace(),
            "blob blob second blob appended scene later pause start scene now pause end slot later");
  // During phase 5 a slot call runs at once, nil arguments included.
  lua_pushcfunction(lua.L, [](lua_State* L) {
    qv::scriptHost.callQueuePhase = qv::CALL_PHASE_LAST;
    lua_getglobal(L, "addSlotCall");
    lua_getglobal(L, "note");
    lua_pushinteger(L, 1);
    lua_pushnil(L);
    lua_pushinteger(L, 3);
    lua_call(L, 4, 0);
    qv::scriptHost.callQueuePhase = 0;
    return 0;
  });
  ASSERT_EQ(lua_pcall(lua.L, 0, 0, 0), LUA_OK);
  lua.run("immediate = trace[1]");
  lua_getglobal(lua.L, "immediate");
  EXPECT_STREQ(lua_tostring(lua.L, -1), "1,nil,3");
}

TEST_F(CallQueue, FailingCallsAreWarningsAndTheFlushGoesOn) {
  ASSERT_EQ(lua.run("addSceneCall(note, 'before')\n"
                    "addSceneCall(error, 'queued failure', 0)\n"
                    "addSceneCall(note, 'between')\n"
                    "addPauseCall(nil)\n"
                    "addPauseCall(42)\n"
                    "addPauseCall(note, 'paused')\n"
                    "addSlotCall(note, 'after')"),
            "");
  lua.clearLog();
  // A failure never takes the calls after it in its own phase along.
  EXPECT_EQ(flushAndTrace(), "before between paused after");
  const std::string log = lua.log();
  EXPECT_NE(log.find("WARNING: queued failure\n"), std::string::npos) << log;
  // The warning says what went wrong, not where in the engine's walk it was found.
  EXPECT_NE(log.find("WARNING: attempt to call a nil value\n"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: attempt to call a number value\n"), std::string::npos) << log;
}

// A queued call that recurses until Lua's stack overflows fails as the same call under
// pcall does: at once, as a warning, and the calls after it run. Finding where the walk
// stopped once cost time quadratic in the depth of the failure (minutes for this one).
TEST_F(CallQueue, ACallThatOverflowsTheStackFailsAtOnce) {
  ASSERT_EQ(lua.run("local function deep(n) return 1 + deep(n + 1) end\n"
                    "addSceneCall(deep, 1)\n"
                    "addSceneCall(note, 'after')"),
            "");
  lua.clearLog();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(flushAndTrace(), "after");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
  EXPECT_NE(lua.log().find("stack overflow"), std::string::npos) << lua.log();
}

// A pass runs while element i of its list is there: at the first missing one (a hole a
// script left through its own tInsert, or entries a running call took out) the pass ends
// without a warning, and the later phases and the next flush run as usual.
TEST_F(CallQueue, PassEndsAtTheFirstMissingEntry) {
  ASSERT_EQ(lua.run("local insert = tInsert\n"
                    "tInsert = function(list, entry) captured = list insert(list, entry) end"),
            "");
  struct Case {
    const char* name;
    const char* queue;
    const char* trace;
    const char* log;
  };
  const Case cases[] = {
      {"hole in the list",
       "addSceneCall(note, 'first') addSceneCall(note, 'second') addSceneCall(note, 'third')\n"
       "captured[2] = nil",
       "first pause", ""},
      {"entries taken out by a running call",
       "addSceneCall(function() note('first') scene[2] = nil scene[3] = nil end)\n"
       "addSceneCall(note, 'second') addSceneCall(note, 'third') scene = captured",
       "first pause", ""},
      {"failure before a hole",
       "addSceneCall(error, 'failed', 0) addSceneCall(note, 'second') addSceneCall(note, 'third')\n"
       "captured[2] = nil",
       "pause", "WARNING: failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(lua.run(std::string(c.queue) + "\naddPauseCall(note, 'pause')"), "");
    lua.clearLog();
    EXPECT_EQ(flushAndTrace(), c.trace);
    EXPECT_EQ(lua.log(), c.log);
    ASSERT_EQ(lua.run("addSceneCall(note, 'next')"), "");
    EXPECT_EQ(flushAndTrace(), "next");
  }
}

TEST_F(CallQueue, EmptyFlushReplacesTheListTables) {
  lua_State* L = lua.L;
  const void* before[6];
  lua_rawgeti(L, LUA_REGISTRYINDEX, qv::scriptHost.callQueueRef);
  for (int phase = 1; phase <= 5; ++phase) {
    lua_rawgeti(L, -1, phase);
    before[phase] = lua_topointer(L, -1);
    lua_pop(L, 1);
  }
  qv::flushCallQueue(L);
  for (int phase = 1; phase <= 5; ++phase) {
    EXPECT_EQ(lua_rawgeti(L, -1, phase), LUA_TTABLE);
    EXPECT_NE(lua_topointer(L, -1), before[phase]);
    EXPECT_EQ(lua_rawlen(L, -1), 0u);
    lua_pop(L, 1);
  }
  EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(CallQueue, QueueingGoesThroughTheGlobalTInsert) {
  ASSERT_EQ(lua.run("local insert = tInsert\n"
                    "tInsert = function(list, entry) note('inserted') insert(list, entry) end\n"
                    "addSceneCall(note, 'ran')"),
            "");
  EXPECT_EQ(flushAndTrace(), "inserted ran");
  // A failing tInsert is a warning at queueing time, not an error of the caller; odd
  // entries it may add are skipped at flush time.
  lua.clearLog();
  ASSERT_EQ(lua.run("tInsert = function(list) list[#list + 1] = 7 error('no insert', 0) end\n"
                    "addSceneCall(note, 'lost')"),
            "");
  EXPECT_EQ(lua.log(), "WARNING: no insert\n");
  lua.clearLog();
  EXPECT_EQ(flushAndTrace(), "");
  EXPECT_EQ(lua.log(), "");
}

}  // namespace

namespace {

// Finalisers run wherever Lua allocates, the flush's own allocations included: a call one
// queues while a phase's list is being replaced still runs, in that flush or the next, none
// lost. Every collection here runs the finalisers due (generational, with a small minor
// step).
TEST_F(CallQueue, CallsThatFinalisersQueueDuringAFlushAreNeverLost) {
  lua_gc(lua.L, LUA_GCGEN, 1, 100);
  ASSERT_EQ(lua.run(R"(
    made, ran = 0, 0
    local function counted() ran = ran + 1 end
    local queues = {addSceneCall, addPauseCall, addSlotCall}
    local litterClass = {__gc = function()
      made = made + 1
      queues[made % 3 + 1](counted)
    end}
    function litter(n) for i = 1, n do setmetatable({}, litterClass) end end
  )"), "");
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(lua.run("addSceneCall(litter, 8) addPauseCall(litter, 8) addSlotCall(litter, 8)"), "");
    qv::flushCallQueue(lua.L);
  }
  lua_gc(lua.L, LUA_GCCOLLECT);
  qv::flushCallQueue(lua.L);
  EXPECT_GT(lua.number("made"), 5000);
  EXPECT_EQ(lua.number("made - ran"), 0);
}

}  // namespace
