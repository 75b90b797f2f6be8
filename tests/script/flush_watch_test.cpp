// Flushes that never end, on a state of their own: a call that queues itself from inside
// its own phase, and two blob methods that ask for each other, each ended by the game being
// asked to end (askToEnd() stands for a stop signal or the window's close), while what is
// only large (many requests queued from Update) runs whole.

#include <gtest/gtest.h>

#include <string>

#include "core/quit_request.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "script/lua_test_state.h"

namespace {

int askToEnd(lua_State*) {
  qv::gameRunning.store(0);
  return 0;
}

// The state's memory in KB after a full collection (the scripts' collectgarbage tells none).
int memoryKB(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT);
  lua_pushinteger(L, lua_gc(L, LUA_GCCOUNT));
  return 1;
}

class FlushWatch : public ::testing::Test {
 protected:
  FlushWatch() {
    qv::registerBlobApi(lua.L);
    lua_register(lua.L, "askToEnd", askToEnd);
    lua_register(lua.L, "memoryKB", memoryKB);
  }
  ~FlushWatch() override {
    qv::forgetActiveBlobList();
    qv::gameRunning.store(1);
  }

  // Whether the log holds `text`, and how many times.
  int logged(const std::string& text) {
    const std::string log = lua.log();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  qvtest::LuaTestState lua;
};

// A call that queues itself again in its own phase ("run me again next frame") runs again
// in the same pass. Past 10,000 such calls the pass warns once, naming the function, and it
// ends once the game has been asked to end, whether that comes while it runs (a stop
// signal) or came before the flush (the shutdown's); the later phases still run. A chain
// while the game runs is only warned about, and calls queued before the flush, however many,
// are no runaway even after a stop.
TEST_F(FlushWatch, ACallThatQueuesItselfEndsItsPassOnceTheGameIsAskedToEnd) {
  struct Row {
    const char* queue;  // the global the call queues itself with
    const char* phase;
    const char* stop;   // "during" (at its 20,000th call), "before" the flush, or "never"
    long long limit;    // the calls it queues of itself at most (0: none at all, a batch instead)
    long long ran;      // the calls that run
    bool warned, cut;
  };
  const Row rows[] = {
      {"addSceneCall", "scene", "during", -1, 20000, true, true},
      {"addPauseCall", "pause", "during", -1, 20000, true, true},
      {"addSlotCall", "slot", "during", -1, 20000, true, true},
      {"addSceneCall", "scene", "before", -1, 10001, true, true},
      {"addSceneCall", "scene", "never", 10005, 10005, true, false},
      {"addSceneCall", "scene", "before", 0, 10001, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.queue) + " " + row.stop + " " + std::to_string(row.limit));
    lua.clearLog();
    qv::gameRunning.store(1);
    ASSERT_EQ(lua.run(std::string("queue, limit, stopAt = ") + row.queue + ", " +
                      (row.limit < 0 ? "math.huge" : std::to_string(row.limit)) + ", " +
                      (std::string(row.stop) == "during" ? "20000" : "-1") + R"(
      ran, after = 0, false
      function again()
        ran = ran + 1
        if ran == stopAt then askToEnd() end
        if ran < limit then queue(again) end
      end
      if limit == 0 then for i = 1, 10001 do queue(function() ran = ran + 1 end) end else queue(again) end
      -- a later phase's call, queued before the flush
      if queue == addSlotCall then addSceneCall(function() after = true end)
      else addSlotCall(function() after = true end) end
    )"), "");
    if (std::string(row.stop) == "before") qv::gameRunning.store(0);
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(lua.number("ran"), row.ran) << lua.log();
    EXPECT_EQ(lua.number("after and 1 or 0"), 1);
    const std::string warning = std::string("WARNING: test:3: the ") + row.phase +
                                " phase of one flush has run 10000 calls queued while it ran, the last one queued of "
                                "the function defined here; a call queued from inside its own phase runs in the same "
                                "flush, not the next one";
    EXPECT_EQ(logged(warning), row.warned ? 1 : 0) << lua.log();
    EXPECT_EQ(logged(std::string("WARNING: the game was asked to end while the ") + row.phase +
                     " phase of one flush kept queueing calls for itself: that pass ended there, and the 1 call still "
                     "queued in it was dropped"),
              row.cut ? 1 : 0)
        << lua.log();
    // The dropped call went with its pass: the next flush has nothing of it to run.
    const double before = lua.number("ran");
    qv::gameRunning.store(1);
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(lua.number("ran"), before);
  }
}

// "Wait a frame" as a coroutine that queues its own wrap function and yields: the function
// queued last is native and has no place of its own, so the warning names the game's line
// that queued it.
TEST_F(FlushWatch, ACoroutineThatQueuesItselfIsNamedByTheLineThatQueuedIt) {
  ASSERT_EQ(lua.run(R"(co = coroutine.wrap(function()
  while true do
    addSceneCall(co)
    coroutine.yield()
  end
end)
addSceneCall(co))"), "");
  qv::gameRunning.store(0);
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(logged("WARNING: test:3: the scene phase of one flush has run 10000 calls queued while it ran, the last "
                   "one queued of a native function, queued here; a call queued from inside its own phase runs in "
                   "the same flush"),
            1)
      << lua.log();
}

// A pass that runs away holds only the calls it has yet to run: the 300,000 runs of a call
// that queues itself leave the state no larger than its first 20,000 did (each run's entry
// was kept until the pass ended, some 30 MB here, and a game's memory grew until the system
// ended it), and entries queued beside it keep their order and their arguments.
TEST_F(FlushWatch, ARunawayPassLetsGoOfTheCallsItHasRun) {
  qv::gameRunning.store(1);
  ASSERT_EQ(lua.run(R"(
    ran, grown, order = 0, nil, {}
    local early
    function again()
      ran = ran + 1
      if ran == 20000 then early = memoryKB() end
      if ran == 300000 then
        grown = memoryKB() - early
        addSceneCall(function(a, b) order[#order + 1] = a .. b end, "x", nil)
        addSceneCall(function(a) order[#order + 1] = a end, "y")
        askToEnd()
        return
      end
      addSceneCall(again)
      if ran == 250000 then addSceneCall(function(...) order[#order + 1] = select("#", ...) end, 1, nil, 3, nil) end
    end
    addSceneCall(again)
  )"), "");
  qv::flushCallQueue(lua.L);
  EXPECT_EQ(lua.number("ran"), 300000) << lua.log();
  EXPECT_LT(lua.number("grown"), 256) << "KB the state grew by between the 20,000th and the 300,000th run";
  EXPECT_EQ(lua.run("assert(table.concat(order, ' ') == '4', table.concat(order, ' '))"), "");
  EXPECT_EQ(logged("that pass ended there, and the 2 calls still queued in it were dropped"), 1) << lua.log();
}

}  // namespace

namespace {

// The same loop holds no more memory at its 300,000th Activated than at its 20,000th,
// started from Update or from a scene call: each request's entry is let go once it has run
// (every one was kept until the flush ended, and a game's memory grew until the system
// ended it).
TEST_F(FlushWatch, BlobMethodsThatAskForEachOtherLetGoOfTheRequestsTheyRan) {
  for (const char* start : {"activateBlob(spawner)", "addSceneCall(function() activateBlob(spawner) end)"}) {
    SCOPED_TRACE(start);
    qv::gameRunning.store(1);
    ASSERT_EQ(lua.run("looping = false setActiveBlobs({})"), "");
    qv::flushCallQueue(lua.L);
    ASSERT_EQ(lua.run(std::string(R"(
      looping, activated, early, grown = true, 0, nil, nil
      spawner = {}
      function spawner:Activated()
        activated = activated + 1
        if activated == 20000 then early = memoryKB() end
        if activated == 300000 then grown = memoryKB() - early askToEnd() end
        if looping then deactivateBlob(self) end
      end
      function spawner:Deactivated() if looping then activateBlob(self) end end
      setActiveBlobs({})
    )") + start),
              "");
    qv::flushCallQueue(lua.L);
    EXPECT_GE(lua.number("activated"), 300000) << lua.log();
    EXPECT_LT(lua.number("grown"), 256) << "KB the state grew by between the 20,000th and the 300,000th Activated";
  }
}

// Two blob methods that ask for each other (a blob that deactivates itself in Activated and
// activates itself again in Deactivated) loop inside one flush, started from Update (in the
// blob phase's own pass) or from a scene call (a request run at once, whose callbacks'
// requests are held). At the 10,000th request the flush's calls make, the loop is warned
// of, naming the request and who asked; once the game has been asked to end, 10,000 more
// made by requests made after the stop run and the rest are dropped, counted in the log,
// so the flush ends (the first request made after the stop, by a scene call that is no
// request, is not among them). The shutdown (the
// stop still in force) deactivates every blob, and the loop a Deactivated arms again there
// ends in the same way.
TEST_F(FlushWatch, TwoBlobMethodsThatAskForEachOtherEndOnceTheGameIsAskedToEnd) {
  struct Row {
    const char* start;  // "update" or "scene"
    const char* stop;   // "during" (at the 15,000th Activated) or "before" the flush
    int activated;      // the Activated calls of the step's flush
    const char* last;   // the 10,000th request, and the method that asked for it
    const char* by;
  };
  const Row rows[] = {
      {"update", "during", 20000, "activateBlob", "Deactivated"},
      {"scene", "during", 20000, "deactivateBlob", "Activated"},
      {"update", "before", 5001, "activateBlob", "Deactivated"},
      {"scene", "before", 5001, "deactivateBlob", "Activated"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.start) + " " + row.stop);
    qv::gameRunning.store(1);
    // The last row's spawner is left active: it stops asking before it is let go.
    ASSERT_EQ(lua.run("looping = false setActiveBlobs({})"), "");
    qv::flushCallQueue(lua.L);
    ASSERT_EQ(lua.run(R"(
      looping = true
      activated = 0
      spawner = {}
      function spawner:Activated()
        activated = activated + 1
        if activated == stopAt then askToEnd() end
        if looping then deactivateBlob(self) end
      end
      function spawner:Deactivated() if looping then activateBlob(self) end end
      -- the start blob arms the loop again when the shutdown deactivates it
      starter = {}
      function starter:Deactivated() activateBlob(spawner) end
      setActiveBlobs({starter})
    )"), "");
    qv::flushCallQueue(lua.L);
    lua.clearLog();
    const bool during = std::string(row.stop) == "during";
    ASSERT_EQ(lua.run(std::string("stopAt = ") + (during ? "15000" : "-1") +
                      (std::string(row.start) == "update" ? " activateBlob(spawner)"
                                                          : " addSceneCall(function() activateBlob(spawner) end)")),
              "");
    if (!during) qv::gameRunning.store(0);
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(lua.number("activated"), row.activated);
    const std::string warning = std::string("WARNING: 10000 blob requests were made in one flush of queued calls; the "
                                            "last one, ") +
                                row.last + ", was asked for by the " + row.by +
                                " of a blob; a request made while the flush runs is run in the same flush, so an "
                                "Activated and a Deactivated that ask for each other";
    const std::string dropped =
        "WARNING: the game was asked to end while one flush of queued calls kept making blob requests; so that the "
        "game could end, the flush dropped 1 of them, made past 10000 after the stop";
    EXPECT_EQ(logged(warning), 1) << lua.log();
    EXPECT_EQ(logged(dropped), 1) << lua.log();

    // The shutdown: every blob deactivated, then the queue flushed once more.
    lua.clearLog();
    ASSERT_EQ(lua.run("activated = 0 stopAt = -1"), "");
    qv::deactivateAllBlobs(lua.L);
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(lua.number("activated"), 5001);
    EXPECT_EQ(logged("WARNING: 10000 blob requests were made in one flush"), 1) << lua.log();
    EXPECT_EQ(logged(dropped), 1) << lua.log();
  }
}

// A flush that is only large is no loop: 10,001 bullets activated (queued from Update, or
// by a level's Activated inside the flush), then a scene call that ends the game and
// switches to a saver. The switch runs, the saver hears Activated and, at the shutdown,
// Deactivated (where a game writes its saves), and nothing is dropped.
TEST_F(FlushWatch, AFlushThatIsOnlyLargeLosesNoRequestWhenTheGameEnds) {
  for (const char* from : {"update", "activated"}) {
    SCOPED_TRACE(from);
    qv::gameRunning.store(1);
    lua.clearLog();
    ASSERT_EQ(lua.run(std::string("from = '") + from + R"('
      heard = {}
      saver = {}
      function saver:Activated() heard[#heard + 1] = "saver+" end
      function saver:Deactivated() heard[#heard + 1] = "saver-" end
      bullets = {}
      for i = 1, 10001 do bullets[i] = {} end
      local function fire() for i = 1, #bullets do activateBlob(bullets[i]) end end
      level = {Activated = fire}
      if from == "update" then fire() else activateBlob(level) end
      addSceneCall(function() askToEnd() setActiveBlobs({saver}) end)
    )"), "");
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(lua.number("(isBlobActive(saver) and not isBlobActive(bullets[10001])) and 1 or 0"), 1);
    qv::deactivateAllBlobs(lua.L);
    qv::flushCallQueue(lua.L);
    EXPECT_EQ(lua.number("#heard == 2 and heard[1] == 'saver+' and heard[2] == 'saver-' and 1 or 0"), 1);
    EXPECT_EQ(logged("dropped"), 0) << lua.log();
  }
}

}  // namespace
