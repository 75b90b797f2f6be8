// Blobs on a state of their own: plain tables activated, ordered, attached and replaced
// through the call queue, stepped as the script update hook steps them (every blob's
// Update, then the flush).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "script/lua_test_state.h"

namespace {

class Blobs : public ::testing::Test {
 protected:
  Blobs() {
    qv::registerBlobApi(lua.L);
    // trace(...) records one event; blob(name, depth) makes a table that traces its methods.
    EXPECT_EQ(lua.run(R"(
      events = {}
      function trace(text) events[#events + 1] = text end
      function blob(name, depth)
        local b = {name = name, depth = depth}
        function b:Activated() trace(self.name .. "+") end
        function b:Deactivated() trace(self.name .. "-") end
        function b:Update() trace(self.name) end
        return b
      end
    )"), "");
  }
  ~Blobs() override { qv::forgetActiveBlobList(); }

  void step() {
    qv::runActiveBlobMethod(lua.L, "Update");
    qv::flushCallQueue(lua.L);
  }

  // The events since the last call, joined by blanks.
  std::string events() {
    lua_getglobal(lua.L, "events");
    std::string out;
    for (lua_Integer i = 1; lua_rawgeti(lua.L, -1, i) != LUA_TNIL; ++i) {
      if (!out.empty()) out += ' ';
      out += lua_tostring(lua.L, -1);
      lua_pop(lua.L, 1);
    }
    lua_pop(lua.L, 2);
    EXPECT_EQ(lua.run("events = {}"), "");
    return out;
  }

  // The names of the active list, in order.
  std::string listed() {
    qv::pushActiveBlobList(lua.L);
    std::string out;
    for (lua_Integer i = 1; lua_rawgeti(lua.L, -1, i) != LUA_TNIL; ++i) {
      lua_getfield(lua.L, -1, "name");
      if (!out.empty()) out += ' ';
      out += lua_isstring(lua.L, -1) ? lua_tostring(lua.L, -1) : "?";
      lua_pop(lua.L, 2);
    }
    lua_pop(lua.L, 2);
    return out;
  }

  qvtest::LuaTestState lua;
};

TEST_F(Blobs, UpdateRunsInDepthOrderWithTheInsertionRules) {
  struct Case {
    const char* activations;  // Lua run before the flush
    const char* order;        // the Update order in the next step
  };
  const Case cases[] = {
      // [2, 2] then 2: the new blob becomes entry 1.
      {"activateBlob(blob('a', 2)) activateBlob(blob('b', 2)) activateBlob(blob('n', 2))", "n b a"},
      // [1, 2] then 2: entry 3.
      {"activateBlob(blob('x', 1)) activateBlob(blob('y', 2)) activateBlob(blob('n', 2))", "x y n"},
      // [1, 2, 2, 2, 3] then 2: entry 3.
      {"for _, d in ipairs{{'p', 1}, {'q', 2}, {'r', 2}, {'s', 2}, {'t', 3}} do activateBlob(blob(d[1], d[2])) end "
       "activateBlob(blob('n', 2))",
       "p s n q r t"},
      // Depth is read as Lua reads numbers: "5" is 5, a table or nothing is 0.
      {"activateBlob(blob('five', '5')) activateBlob(blob('table', {})) activateBlob(blob('none')) "
       "activateBlob(blob('four', 4))",
       "none table four five"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.activations);
    ASSERT_EQ(lua.run("setActiveBlobs({})"), "");
    qv::flushCallQueue(lua.L);
    events();
    ASSERT_EQ(lua.run(c.activations), "");
    qv::flushCallQueue(lua.L);
    events();
    step();
    EXPECT_EQ(events(), c.order);
  }
}

TEST_F(Blobs, RequestsTakeEffectAtTheFlushAfterEveryUpdate) {
  ASSERT_EQ(lua.run(R"(
    late = blob("late", 0)
    first = blob("first", 1)
    function first:Update()
      trace("first")
      activateBlob(late)
      trace(tostring(isBlobActive(late)))
    end
    second = blob("second", 2)
    function second:Update() trace("second " .. tostring(isBlobActive(late))) end
    activateBlob(first) activateBlob(second)
  )"), "");
  EXPECT_FALSE(lua.number("isBlobActive(first) and 1 or 0"));
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "first+ second+");
  step();
  // Still inactive for the rest of the step; listed by the flush that ends it.
  EXPECT_EQ(events(), "first false second false late+");
  step();
  EXPECT_EQ(events(), "late first true second true");
}

TEST_F(Blobs, ActivationAndDeactivationAreIdempotentAndSkipAttachedBlobs) {
  ASSERT_EQ(lua.run(R"(
    a = blob("a", 1)
    activateBlob(a) activateBlob(a)
    p = blob("p", 2) c = blob("c", 3)
    attach(p, c)
    activateBlob(c)       -- attached: follows its parent only
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "a+");
  EXPECT_EQ(listed(), "a");
  ASSERT_EQ(lua.run("deactivateBlob(a) deactivateBlob(a) deactivateBlob(c)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "a-");
  EXPECT_EQ(listed(), "");
}

TEST_F(Blobs, AnAlreadyActiveBlobIsNeverListedTwice) {
  // Active on its own, then attached to an inactive parent that is activated later; and a
  // list that names one blob twice.
  ASSERT_EQ(lua.run(R"(
    c = blob("c", 1) p = blob("p", 2)
    activateBlob(c)
  )"), "");
  qv::flushCallQueue(lua.L);
  ASSERT_EQ(lua.run("attach(p, c)"), "");
  qv::flushCallQueue(lua.L);
  ASSERT_EQ(lua.run("activateBlob(p)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(listed(), "c p");
  events();
  ASSERT_EQ(lua.run("d = blob('d', 5) setActiveBlobs({d, d})"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(listed(), "d");
  EXPECT_EQ(events(), "c- p- d+");
}

TEST_F(Blobs, ABlobWhoseDepthChangedOrIsNaNCanStillBeDeactivated) {
  ASSERT_EQ(lua.run(R"(
    for i = 1, 5 do activateBlob(blob("b" .. i, i)) end
    moved = blob("moved", 3) activateBlob(moved)
    odd = blob("odd", 0/0) activateBlob(odd)
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(listed(), "b1 b2 moved b3 b4 b5 odd");  // NaN is appended at the end
  events();
  lua.clearLog();
  ASSERT_EQ(lua.run("moved.depth = 100 deactivateBlob(moved) deactivateBlob(odd)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "moved- odd-");
  EXPECT_EQ(listed(), "b1 b2 b3 b4 b5");
  EXPECT_EQ(lua.number("(isBlobActive(moved) or isBlobActive(odd)) and 1 or 0"), 0);
  EXPECT_EQ(lua.log().find("Blob internal error"), std::string::npos) << lua.log();
}

TEST_F(Blobs, ChildrenFollowTheirParent) {
  ASSERT_EQ(lua.run(R"(
    p = blob("p", 1) c1 = blob("c1", 2) c2 = blob("c2", 3)
    attach(p, c1) attach(p, c2)
    activateBlob(p)
  )"), "");
  qv::flushCallQueue(lua.L);
  // Children's Activated before the parent's; the parent's Deactivated before theirs.
  EXPECT_EQ(events(), "c1+ c2+ p+");
  EXPECT_EQ(lua.number("getBlobParent(c1) == p and 1 or 0"), 1);
  ASSERT_EQ(lua.run("late = blob('late', 0) attach(p, late)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "late+");
  ASSERT_EQ(lua.run("detach(p, c1)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "c1-");
  EXPECT_EQ(lua.number("getBlobParent(c1) == nil and 1 or 0"), 1);
  ASSERT_EQ(lua.run("deactivateBlob(p)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "p- c2- late-");
  EXPECT_EQ(listed(), "");
  // A cycle of attachments does not loop.
  ASSERT_EQ(lua.run("x = blob('x', 1) y = blob('y', 2) attach(x, y) attach(y, x) activateBlob(x)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(listed(), "");  // x is attached to y, so it follows y and is not activated on its own
  EXPECT_EQ(events(), "");
}

TEST_F(Blobs, SetActiveBlobsReplacesTheActiveSet) {
  ASSERT_EQ(lua.run(R"(
    a = blob("a", 1) b = blob("b", 2) activateBlob(a) activateBlob(b)
    p = blob("p", 0) kid = blob("kid", 9) attach(p, kid)
  )"), "");
  qv::flushCallQueue(lua.L);
  events();
  ASSERT_EQ(lua.run("d = blob('d', 4) c = blob('c', 3) setActiveBlobs({d, c, kid, 5, 'x', a})"), "");
  step();
  // Every active blob hears Deactivated, then the entries are activated in depth order;
  // attached blobs and values that are not tables are skipped.
  EXPECT_EQ(events(), "a b a- b- d+ c+ a+");
  EXPECT_EQ(listed(), "a c d") << lua.log();
}

TEST_F(Blobs, ErrorsInMethodsAreWarningsAndTheStepGoesOn) {
  ASSERT_EQ(lua.run(R"(
    bad = blob("bad", 1)
    function bad:Update() error("boom") end
    function bad:Activated() error({}) end
    -- fails after a walk of its own: the outer walk still resumes right after it
    nest = blob("nest", 1.5)
    function nest:Update() trace("nest") runActiveBlobs(function() end) error("late") end
    activateBlob(bad) activateBlob(nest) activateBlob(blob("good", 2))
  )"), "");
  qv::flushCallQueue(lua.L);
  lua.clearLog();
  events();
  step();
  step();
  EXPECT_EQ(events(), "nest good nest good");
  std::string log = lua.log();
  EXPECT_NE(log.find("test:3: boom"), std::string::npos) << log;
  EXPECT_NE(log.find("test:7: late"), std::string::npos) << log;
}

// A method lookup that raises (an "__index" function) is a warning like an error in the
// method; replacing the set still takes every blob out.
TEST_F(Blobs, AFailingMethodLookupDoesNotStopTheReplacement) {
  ASSERT_EQ(lua.run(R"(
    tricky = setmetatable({name = "tricky", depth = 1},
                          {__index = function(t, k) if k == "Deactivated" then error("no lookup here") end end})
    activateBlob(tricky) activateBlob(blob("b", 2))
  )"), "");
  qv::flushCallQueue(lua.L);
  events();
  lua.clearLog();
  ASSERT_EQ(lua.run("setActiveBlobs({})"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "b-");
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(lua.number("isBlobActive(tricky) and 1 or 0"), 0);
  EXPECT_NE(lua.log().find("no lookup here"), std::string::npos) << lua.log();
}

TEST_F(Blobs, QueuedErrorsBecomeWarningsAtTheFlush) {
  struct Case {
    const char* request;
    const char* warning;
  };
  const Case cases[] = {
      {"local p, c = blob('p'), blob('c') attach(p, c) attach(p, c)", "child already attached"},
      {"attach(blob('p'), setmetatable({}, {__index = {_CLASSNM = 'Shape'}}))", "invalid attachment"},
      {"detach(blob('p'), blob('c'))", "invalid detach (not attached)"},
      {"local p, c, d = blob('p'), blob('c'), blob('d') attach(p, c) detach(p, d)", "invalid detach (not attached)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    lua.clearLog();
    ASSERT_EQ(lua.run(c.request), "");  // nothing is raised to the script
    qv::flushCallQueue(lua.L);
    EXPECT_NE(lua.log().find(std::string("WARNING: ") + c.warning), std::string::npos) << lua.log();
  }
}

TEST_F(Blobs, ArgumentErrors) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"activateBlob(5)", "test:1: activateBlob: invalid blob"},
      {"deactivateBlob()", "test:1: deactivateBlob: invalid blob"},
      {"isBlobActive('x')", "test:1: isBlobActive: invalid blob"},
      {"isBlobActive()", "test:1: isBlobActive: invalid blob"},
      {"getBlobParent(5)", "test:1: getBlobParent: invalid blob"},
      {"setActiveBlobs(5)", "test:1: setActiveBlobs: invalid list"},
      {"setActiveBlobs(setmetatable({}, {}))", "test:1: setActiveBlobs: invalid list"},
      {"setActiveBlobs()", "test:1: setActiveBlobs: invalid list"},
      {"runActiveBlobs(5)", "test:1: runActiveBlobs: expected string or function"},
      {"attach({}, 5)", "test:1: attach: invalid type(s)"},
      {"detach({}, 5)", "test:1: detach: invalid type(s)"},
      {"detach(nil, {})", "test:1: detach: invalid type(s)"},
      {"makeScriptBlob()", "test:1: makeScriptBlob: invalid blob shell"},
      {"makeScriptBlob(5, setmetatable({}, {}))", "test:1: makeScriptBlob: invalid blob shell"},
      {"makeScriptBlob(5)", "test:1: makeScriptBlob: received 'number' but expected 'Script' for argument 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.run(c.call), c.error) << c.call;
  // The last argument is the one read.
  EXPECT_EQ(lua.number("isBlobActive(5, {}) and 1 or 0"), 0);
}

TEST_F(Blobs, RunActiveBlobsCallsAMethodOrAFunction) {
  ASSERT_EQ(lua.run(R"(
    a = blob("a", 1) function a:Draw() trace("draw a") end
    activateBlob(a) activateBlob(blob("b", 2))
  )"), "");
  qv::flushCallQueue(lua.L);
  events();
  ASSERT_EQ(lua.run("runActiveBlobs('Draw') runActiveBlobs(function(b) trace('f ' .. b.name) end)"), "");
  EXPECT_EQ(events(), "draw a f a f b");
}

// A call made during phase 2 or later changes the active list at once, also while a walk
// over that list is running: the walk goes on over the list as it found it.
TEST_F(Blobs, AWalkIsNotDisturbedByChangesMadeAtOnce) {
  ASSERT_EQ(lua.run(R"(
    pinged = {}
    function pinger(name, depth)
      local b = blob(name, depth)
      function b:Ping() trace("ping " .. self.name) if self.onPing then self.onPing() end end
      return b
    end
    one = pinger("one", 1) two = pinger("two", 2) three = pinger("three", 3)
    for _, b in ipairs{one, two, three} do activateBlob(b) end
  )"), "");
  qv::flushCallQueue(lua.L);
  events();
  ASSERT_EQ(lua.run(R"(
    -- one activates a blob in front of itself and takes three out, both at once.
    function one.onPing() activateBlob(pinger("zero", 0)) deactivateBlob(three) end
    addSceneCall(function() runActiveBlobs("Ping") end)
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "ping one zero+ three- ping two");
  EXPECT_EQ(listed(), "zero one two");
}

// setActiveBlobs made at once during a later phase: what the Deactivated methods ask for is
// held until the switch has ended, then lands in the new set; nothing is lost or flagged
// without being listed.
TEST_F(Blobs, ReplacingTheSetAtOnceKeepsTheListAndTheFlagsInStep) {
  ASSERT_EQ(lua.run(R"(
    a = blob("a", 1) b = blob("b", 2) helper = blob("helper", 5)
    function a:Deactivated() trace("a-") deactivateBlob(b) activateBlob(helper) end
    activateBlob(a) activateBlob(b)
  )"), "");
  qv::flushCallQueue(lua.L);
  events();
  lua.clearLog();
  ASSERT_EQ(lua.run("n = blob('n', 3) addSceneCall(function() setActiveBlobs({n}) end)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "a- b- n+ helper+");
  EXPECT_EQ(listed(), "n helper");
  EXPECT_EQ(lua.number("(isBlobActive(b) or isBlobActive(a)) and 1 or 0"), 0);
  EXPECT_EQ(lua.log().find("Blob internal error"), std::string::npos) << lua.log();
}

// The engine's lists hold whatever the global tInsert stores, and a game may define its own
// (a natural helper name). One that appends its second argument fills the active list with
// position numbers; values that are no blobs can stand in an attached list too. Every walk
// of those lists (replacing the set, activation, deactivation, the shutdown's) names such
// an entry in a warning and skips it, and the blobs beside it are handled as ever.
TEST_F(Blobs, EntriesAGamesOwnTInsertStoredThatAreNoBlobsAreSkipped) {
  ASSERT_EQ(lua.run(R"(
    function tInsert(t, v) t[#t + 1] = v end
    activateBlob(blob("a", 1)) activateBlob(blob("b", 2))
  )"), "");
  qv::flushCallQueue(lua.L);
  events();
  lua.clearLog();
  ASSERT_EQ(lua.run("tInsert = table.insert c = blob('c', 3) setActiveBlobs({c})"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "c+");
  EXPECT_EQ(listed(), "c");
  EXPECT_NE(lua.log().find("WARNING: Active blob list entry 1 is a number, not a blob, and is skipped"), std::string::npos)
      << lua.log();
  EXPECT_NE(lua.log().find("WARNING: Active blob list entry 2 is a number, not a blob, and is skipped"), std::string::npos)
      << lua.log();

  // An attached list with a number and a coroutine before the child.
  ASSERT_EQ(lua.run(R"(p = blob("p", 4) kid = blob("kid", 5) attach(p, kid))"), "");
  qv::flushCallQueue(lua.L);
  ASSERT_EQ(lua.run(R"(
    local children = rawget(p, "_ATTL")
    table.insert(children, 1, coroutine.create(print))
    table.insert(children, 1, 7)
    activateBlob(p)
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "kid+ p+");
  EXPECT_EQ(listed(), "c p kid");
  ASSERT_EQ(lua.run("deactivateBlob(p)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "p- kid-");
  EXPECT_NE(lua.log().find("WARNING: Attached list entry 2 is a thread, not a blob, and is skipped"), std::string::npos)
      << lua.log();

  // The shutdown's replacement by the empty set, with numbers in the list again.
  ASSERT_EQ(lua.run("tInsert = function(t, v) t[#t + 1] = v end activateBlob(p)"), "");
  qv::flushCallQueue(lua.L);
  events();
  lua.clearLog();
  qv::deactivateAllBlobs(lua.L);
  EXPECT_EQ(events(), "c-");
  EXPECT_NE(lua.log().find("is a number, not a blob, and is skipped"), std::string::npos) << lua.log();
}

}  // namespace

namespace {

// The blob references belong to the state they were made in: a state made after another
// was closed (without anyone forgetting its blobs) starts with an empty list of its own.
TEST(BlobsAcrossStates, ANewStateStartsWithItsOwnList) {
  {
    qvtest::LuaTestState first;
    qv::registerBlobApi(first.L);
    ASSERT_EQ(first.run("activateBlob({}) activateBlob({})"), "");
    qv::flushCallQueue(first.L);
  }
  qvtest::LuaTestState second;
  qv::registerBlobApi(second.L);
  ASSERT_EQ(second.run("activateBlob({Update = function() Steps = (Steps or 0) + 1 end})"), "");
  qv::flushCallQueue(second.L);
  qv::runActiveBlobMethod(second.L, "Update");
  EXPECT_EQ(second.number("Steps"), 1);
  qv::pushActiveBlobList(second.L);
  EXPECT_EQ(lua_rawlen(second.L, -1), 1u);
  lua_pop(second.L, 1);
  qv::forgetActiveBlobList();
}

}  // namespace

namespace {

// A game's own tInsert or tRemove that does not list or unlist the blob: the warning says
// that the engine's lists call that global, where the game's function stands, and that the
// blob's state did not change; the blob's flag agrees with the list.
TEST_F(Blobs, AReplacedListFunctionThatDoesNotListTheBlobIsNamedInTheWarning) {
  struct Case {
    const char* request;  // Lua run before the flush: the request, then the replacement
    const char* warning;  // a message with a place carries no tag of its own
    bool activeAfter;
  };
  const Case cases[] = {
      {"activateBlob(b)\nfunction tInsert(t, v) t[#t + 1] = v end",
       "test:2: the engine's blob lists call the global tInsert, and the game replaced it with the function "
       "defined here; the blob was not activated",
       false},
      {"activateBlob(b) tInsert = rawlen",
       "WARNING: the engine's blob lists call the global tInsert, and the game replaced it with a native "
       "function; the blob was not activated",
       false},
      {"activateBlob(b) tInsert = 5",
       "WARNING: the engine's blob lists call the global tInsert, and the game replaced it with a number value; "
       "the blob was not activated",
       false},
      {"activateBlob(b) flush() deactivateBlob(b)\n\nfunction tRemove(t) return t[1] end",
       "test:3: the engine's blob lists call the global tRemove, and the game replaced it with the function "
       "defined here; the blob was not deactivated",
       true},
  };
  lua_pushcfunction(lua.L, [](lua_State* L) {
    qv::flushCallQueue(L);
    return 0;
  });
  lua_setglobal(lua.L, "flush");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_EQ(lua.run("tInsert, tRemove = table.insert, table.remove setActiveBlobs({})"), "");
    qv::flushCallQueue(lua.L);
    lua.clearLog();
    ASSERT_EQ(lua.run("b = blob('b', 1) " + std::string(c.request)), "");
    qv::flushCallQueue(lua.L);
    EXPECT_NE(lua.log().find(c.warning), std::string::npos) << lua.log();
    EXPECT_EQ(lua.number("isBlobActive(b) and 1 or 0"), c.activeAfter ? 1 : 0);
  }
  // The standard functions back: the blob is listed as ever.
  ASSERT_EQ(lua.run("tInsert, tRemove = table.insert, table.remove setActiveBlobs({}) activateBlob(blob('n', 1))"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(listed(), "n");
}

}  // namespace

namespace {

// Many blobs of one depth: entering and leaving the list reads no depth but the blob's own
// and the few entries the bisection probes, so the work stays near one step per blob (a
// scan of the equal-depth run read every entry's depth, n * n reads in all).
TEST_F(Blobs, BlobsOfOneDepthEnterAndLeaveWithoutScanningTheirRun) {
  ASSERT_EQ(lua.run(R"(
    reads = 0
    local class = {__index = function(t, k) if k == "depth" then reads = reads + 1 return 3 end end}
    bullets = {}
    for i = 1, 3000 do bullets[i] = setmetatable({}, class) activateBlob(bullets[i]) end
  )"), "");
  qv::flushCallQueue(lua.L);
  ASSERT_EQ(lua.run("for i = 1, #bullets do deactivateBlob(bullets[i]) end"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(lua.number("isBlobActive(bullets[1]) and 1 or 0"), 0);
  // Each activation reads its own depth and that of the first entry probed (equal).
  EXPECT_LE(lua.number("reads"), 3000 * 4) << lua.log();
}

// The list as the standard tInsert and tRemove leave it and as a game's own wrappers of
// them leave it (the engine then changes the Lua list itself) must be the same after
// every flush, through a random mix of activations, deactivations, depth changes and
// changes made at once while a walk is running.
TEST_F(Blobs, TheListIsTheSameWhateverFunctionsChangeIt) {
  ASSERT_EQ(lua.run(R"(
    function churn(seed)
      local rng = seed
      local function rand(n) rng = (rng * 1103515245 + 12345) % 2147483648 return (rng >> 8) % n + 1 end
      local pool = {}
      for i = 1, 60 do pool[i] = {name = "b" .. i, depth = rand(4)} end
      local lists = {}
      for round = 1, 60 do
        for _ = 1, 12 do
          local b = pool[rand(#pool)]
          if rand(2) == 1 then activateBlob(b) else deactivateBlob(b) end
        end
        if round % 7 == 0 then pool[rand(#pool)].depth = rand(4) end
        if round % 5 == 0 then
          addSceneCall(function()
            runActiveBlobs(function()
              if rand(3) == 1 then deactivateBlob(pool[rand(#pool)]) activateBlob(pool[rand(#pool)]) end
            end)
          end)
        end
        flush()
        local names = {}
        runActiveBlobs(function(b) names[#names + 1] = b.name end)
        lists[#lists + 1] = table.concat(names, " ")
      end
      setActiveBlobs({})
      flush()
      return table.concat(lists, "\n")
    end
  )"), "");
  lua_pushcfunction(lua.L, [](lua_State* L) {
    qv::flushCallQueue(L);
    return 0;
  });
  lua_setglobal(lua.L, "flush");
  for (int seed : {1, 7, 42}) {
    SCOPED_TRACE(seed);
    const std::string s = std::to_string(seed);
    ASSERT_EQ(lua.run("standard = churn(" + s + ")"), "");
    ASSERT_EQ(lua.run(R"(
      local insert, remove = tInsert, tRemove
      tInsert = function(...) return insert(...) end
      tRemove = function(...) return remove(...) end
      wrapped = churn()" + s + R"()
      tInsert, tRemove = insert, remove
    )"), "");
    EXPECT_EQ(lua.number("#standard > 1000 and 1 or 0"), 1);
    EXPECT_EQ(lua.number("standard == wrapped and 1 or 0"), 1) << lua.log();
  }
  EXPECT_EQ(lua.log().find("WARNING"), std::string::npos) << lua.log();
}

}  // namespace

namespace {

// A chain of 100000 attached blobs (each the only child of the one before) is activated
// and deactivated whole, deeper than native recursion could go: every blob listed, the
// Activated methods from the deepest up, the Deactivated methods from the top down.
TEST_F(Blobs, AChainOfAHundredThousandAttachedBlobsIsActivatedAndDeactivated) {
  ASSERT_EQ(lua.run(R"(
    count = 100000
    activated, deactivated = {}, {}
    local class = {__index = {
      Activated = function(self) activated[#activated + 1] = self.level end,
      Deactivated = function(self) deactivated[#deactivated + 1] = self.level end,
    }}
    chain = {}
    for i = 1, count do
      chain[i] = setmetatable({level = i, depth = i % 3}, class)
      if i > 1 then attach(chain[i - 1], chain[i]) end
    end
  )"), "");
  qv::flushCallQueue(lua.L);
  ASSERT_EQ(lua.run("activateBlob(chain[1])"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(lua.number("#activated"), 100000);
  EXPECT_EQ(lua.number("activated[1] == count and activated[count] == 1 and 1 or 0"), 1);
  qv::pushActiveBlobList(lua.L);
  EXPECT_EQ(lua_rawlen(lua.L, -1), 100000u);
  lua_pop(lua.L, 1);
  EXPECT_EQ(lua.number("isBlobActive(chain[count]) and 1 or 0"), 1);

  ASSERT_EQ(lua.run("deactivateBlob(chain[1])"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(lua.number("#deactivated"), 100000);
  EXPECT_EQ(lua.number("deactivated[1] == 1 and deactivated[count] == count and 1 or 0"), 1);
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(lua.number("(isBlobActive(chain[1]) or isBlobActive(chain[count])) and 1 or 0"), 0);
  EXPECT_EQ(lua.log().find("WARNING"), std::string::npos) << lua.log();
}

// Beside a chain, the order of a branching tree: children in list order, each with all
// below it before the next sibling, a Body-like class instance left to the physics.
TEST_F(Blobs, ATreeOfAttachedBlobsIsWalkedInOrder) {
  ASSERT_EQ(lua.run(R"(
    root = blob("root", 1)
    a = blob("a", 2) a1 = blob("a1", 3) a2 = blob("a2", 4) b = blob("b", 5) b1 = blob("b1", 6)
    attach(root, a) attach(a, a1) attach(a1, blob("a1x", 7)) attach(a, a2) attach(root, b) attach(b, b1)
    activateBlob(root)
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "a1x+ a1+ a2+ a+ b1+ b+ root+");
  EXPECT_EQ(listed(), "root a a1 a2 b b1 a1x");
  ASSERT_EQ(lua.run("deactivateBlob(root)"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "root- a- a1- a1x- a2- b- b1-");
  EXPECT_EQ(listed(), "");
}

}  // namespace

namespace {

// A coroutine is a thread of the one Lua state, not another state: a scene switch, an
// activation or a broadcast made inside one (a cutscene, a scheduler) works as on the main
// thread, and afterwards the blobs still get Update and Draw and, at shutdown, Deactivated.
// Each row runs its request in a scene call, inside coroutine.wrap or coroutine.create.
TEST_F(Blobs, RequestsAndBroadcastsFromACoroutineReachTheOneActiveList) {
  struct Case {
    const char* request;  // Lua run inside the coroutine
    const char* events;   // what the flush and the broadcast trace
  };
  const Case cases[] = {
      {"setActiveBlobs({a, b})", "a+ b+"},
      {"activateBlob(a) activateBlob(b)", "a+ b+"},
      {"runActiveBlobs('Ping')", "ping a ping b"},
      {"runActiveBlobs(function(x) trace('f ' .. x.name) end)", "f a f b"},
  };
  ASSERT_EQ(lua.run(R"(
    function pingBlob(name, depth)
      local b = blob(name, depth)
      function b:Ping() trace("ping " .. self.name) end
      function b:Draw() trace("draw " .. self.name) end
      return b
    end
    function inCoroutine(kind, body)
      if kind == "wrap" then coroutine.wrap(body)()
      else assert(coroutine.resume(coroutine.create(body))) end
    end
  )"), "");
  for (const char* kind : {"wrap", "create"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.request);
      // The broadcasts need the blobs active already; the requests start from none.
      const bool broadcast = std::string(c.request).starts_with("runActiveBlobs");
      ASSERT_EQ(lua.run(std::string("a = pingBlob('a', 1) b = pingBlob('b', 2) ") +
                        (broadcast ? "setActiveBlobs({a, b})" : "setActiveBlobs({})")),
                "");
      qv::flushCallQueue(lua.L);
      events();
      lua.clearLog();
      ASSERT_EQ(lua.run(std::string("addSceneCall(inCoroutine, '") + kind + "', function() " + c.request + " end)"), "");
      qv::flushCallQueue(lua.L);
      EXPECT_EQ(events(), c.events);
      EXPECT_EQ(listed(), "a b");
      step();
      qv::runActiveBlobMethod(lua.L, "Draw");
      EXPECT_EQ(events(), "a b draw a draw b");
      qv::deactivateAllBlobs(lua.L);
      EXPECT_EQ(events(), "a- b-");
      EXPECT_EQ(lua.log().find("WARNING"), std::string::npos) << lua.log();
    }
  }
}

}  // namespace

namespace {

// The walks read `depth` and `_CLASSNM` with metamethods, and a class's "__index" is game
// code: one computed from a field that is nil, or a strict one that raises for any key it
// does not know. A failed read is a warning naming the field; the blob counts as depth 0
// and as no class instance, and the walk goes on with its siblings and its parent.
TEST_F(Blobs, AFieldReadThatRaisesIsAWarningAndTheWalkGoesOn) {
  ASSERT_EQ(lua.run(R"(
    -- depth computed from a table that is not there
    local methods = {Activated = function(self) trace(self.name .. "+") end,
                     Deactivated = function(self) trace(self.name .. "-") end}
    computed = {__index = function(t, k) if k == "depth" then return t.layer.depth end return methods[k] end}
    -- strict: the methods and depth it knows, an error for anything else
    strict = {__index = function(t, k)
      if k == "depth" then return 2 end
      if methods[k] == nil then error("strict: no field " .. k) end
      return methods[k]
    end}
    function classed(name, class) return setmetatable({name = name}, class) end
  )"), "");
  for (const char* kind : {"computed", "strict"}) {
    SCOPED_TRACE(kind);
    lua.clearLog();
    ASSERT_EQ(lua.run(std::string("class = ") + kind + R"(
      r = blob("r", 1) a = classed("a", class) b = classed("b", class) c = blob("c", 3)
      attach(r, a) attach(r, b) attach(r, c)
      activateBlob(r)
    )"), "");
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(events(), "a+ b+ c+ r+");
    EXPECT_EQ(listed().size(), std::string("r a b c").size()) << listed();
    ASSERT_EQ(lua.run("deactivateBlob(r)"), "");
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(events(), "r- a- b- c-");
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(lua.number("(isBlobActive(a) or isBlobActive(b) or isBlobActive(c)) and 1 or 0"), 0);
    const std::string log = lua.log();
    if (std::string(kind) == "computed") {
      EXPECT_NE(log.find("test:5: attempt to index a nil value (field 'layer'); the blob walk read depth of a "
                         "blob, which counts as depth 0"),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find("test:9: strict: no field _CLASSNM; the blob walk read _CLASSNM of a blob, which counts as "
                         "no class instance"),
                std::string::npos)
          << log;
    }
  }
}

}  // namespace

namespace {

// A broadcast from a Deactivated reaches every blob of the list, on every way out: alone
// (the rest are active), and while the whole list is left by a switch or the shutdown,
// where the blobs that have heard Deactivated already (all of them when the manager leaves
// last, at depth 99) are reached too.
TEST_F(Blobs, ABroadcastFromDeactivatedReachesEveryBlobOfTheListOnEveryWayOut) {
  struct Row {
    const char* way;
    int managerDepth;
    int reached;
  };
  const Row rows[] = {
      {"alone", -1, 7}, {"alone", 99, 7}, {"switch", -1, 7}, {"switch", 99, 7}, {"shutdown", -1, 7}, {"shutdown", 99, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.way) + " at depth " + std::to_string(row.managerDepth));
    ASSERT_EQ(lua.run("manager = blob('manager', " + std::to_string(row.managerDepth) + R"()
      function manager:Deactivated()
        reached = 0
        runActiveBlobs(function(b) reached = reached + 1 end)
      end
      local list = {manager}
      for i = 1, 6 do list[#list + 1] = blob("b" .. i, i) end
      setActiveBlobs(list)
    )"), "");
    qv::flushCallQueue(lua.L);
    const std::string way = row.way;
    if (way == "alone") {
      ASSERT_EQ(lua.run("deactivateBlob(manager)"), "");
      qv::flushCallQueue(lua.L);
    } else if (way == "switch") {
      ASSERT_EQ(lua.run("setActiveBlobs({manager})"), "");
      qv::flushCallQueue(lua.L);
    } else {
      qv::deactivateAllBlobs(lua.L);
    }
    EXPECT_EQ(lua.number("reached"), row.reached);
    qv::deactivateAllBlobs(lua.L);
    events();
  }
  EXPECT_EQ(lua.log().find("WARNING"), std::string::npos) << lua.log();
}

// A request made by a blob method while another request runs is held; one made by the
// callback of a held request is held in turn, and runs too: a chain of activations, each
// blob's Activated activating the next, started at once from a scene call.
TEST_F(Blobs, ARequestMadeInsideAHeldRequestRunsToo) {
  ASSERT_EQ(lua.run(R"(
    chain = {}
    for i = 1, 4 do chain[i] = blob("c" .. i, i) end
    for i = 1, 3 do
      local next = chain[i + 1]
      chain[i].Activated = function(self) trace(self.name .. "+") activateBlob(next) end
    end
    addSceneCall(function() activateBlob(chain[1]) end)
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(events(), "c1+ c2+ c3+ c4+");
  EXPECT_EQ(listed(), "c1 c2 c3 c4");
}

// Finalisers run wherever Lua allocates, the engine's own work between two held requests
// included: a request a finaliser makes while requests are held is held too and runs, none
// lost. Every collection here runs the finalisers due (generational, with a small minor
// step), and every request activates a fresh blob that counts its Activated.
TEST_F(Blobs, RequestsThatFinalisersMakeWhileRequestsAreHeldAreNeverLost) {
  lua_gc(lua.L, LUA_GCGEN, 1, 100);
  ASSERT_EQ(lua.run(R"(
    made, ran = 0, 0
    local function counted() ran = ran + 1 end
    local litterClass = {__gc = function()
      made = made + 1
      activateBlob({Activated = counted})
    end}
    function litter(n) for i = 1, n do setmetatable({}, litterClass) end end
    bouncer = {}
    function bouncer:Activated() litter(8) deactivateBlob(self) end
    function bouncer:Deactivated() litter(8) end
    function scene() litter(8) activateBlob(bouncer) end
  )"), "");
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(lua.run("addSceneCall(scene)"), "");
    qv::flushCallQueue(lua.L);
  }
  lua_gc(lua.L, LUA_GCCOLLECT);
  qv::flushCallQueue(lua.L);
  EXPECT_GT(lua.number("made"), 5000);
  EXPECT_EQ(lua.number("made - ran"), 0);
}

}  // namespace
