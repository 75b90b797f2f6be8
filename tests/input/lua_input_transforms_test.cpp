// Transforms, virtual input and new-input sense through the Lua input API.
#include <SDL.h>

#include "core/input_changes.h"
#include "input/input_source.h"
#include "input/players.h"
#include "input/transforms.h"
#include "lua_input_support.h"
#include "support/lua_overrun_guard.h"

namespace {

class LuaTransforms : public qvtest::LuaInputTest {
 protected:
  LuaTransforms() {
    keys = qv::addInputSource(qv::INPUT_KEYBOARD, "Keys", "Keys", {"a", "b", "c", "d"}, false, -1, 0);
    qv::applyInputHotplug(0, 0);
    lua.clearLog();
    run(R"(setInputPorts({'left', 'right', 'jump'}, {'x', 'y'})
           updateMapping(1, {a = 'left', b = 'right', c = 'jump', d = 'y'}))");
    step();
  }
  void press(int32_t port, double value, uint32_t late = 5) {
    qv::queueInputChanges({{keys, port, value, time + late}});
  }
  int32_t keys = 0;
};

TEST_F(LuaTransforms, AGroupReceivesItsCombinedValuesAndWritesTheStatesBack) {
  // Two buttons into one axis, and the jump button passed on as held whatever it does.
  run(R"(calls = {}
         setInputTransform('left', 'right', 'x', 'no such port', function(l, r, x)
           calls[#calls + 1] = l .. r .. x
           return l == 1, r == 1, r - l  -- numbers, 0 included, would all be held
         end))");
  press(1, 1);
  step();
  EXPECT_EQ(number("getAxis('x')"), 1);
  EXPECT_TRUE(truth("isHeld('right') and wasPressed('right')"));
  EXPECT_EQ(text("table.concat(calls, ' ')"), "0.01.00.0");
  press(0, 1);
  step();
  EXPECT_EQ(number("getAxis('x')"), 0);
  EXPECT_TRUE(truth("axisChanged('x')"));
  EXPECT_EQ(text("calls[2]"), "1.01.01.0");  // x comes back as the transform last set it
}

TEST_F(LuaTransforms, ResultsAsTablesFewerResultsAndUnclampedAxes) {
  run(R"(setInputTransform('jump', 'x', function(j, x)
           seen = {j, x}
           if j == 1 then return 0, {x + 5, 3} end  -- 0 is true in Lua
           return false
         end))");
  press(2, 1);
  step();
  EXPECT_TRUE(truth("isHeld('jump')"));
  EXPECT_EQ(number("getAxis('x')"), 3);  // not clamped
  EXPECT_EQ(qv::players[0].axes[0].combined, 5);
  press(2, 0);
  step();
  EXPECT_EQ(text("seen[2]"), "5.0");  // the combined value it kept comes back
  EXPECT_TRUE(truth("not isHeld('jump') and wasReleased('jump')"));
  EXPECT_EQ(number("getAxis('x')"), 0);  // the missing result reads as 0
}

TEST_F(LuaTransforms, OnePressAndReleaseWithOneStampRunTheTransformTwice) {
  run("held = {} setInputTransform('jump', function(j) held[#held + 1] = j return j == 1 end)");
  press(2, 1);
  press(2, 0);
  step();
  EXPECT_EQ(text("table.concat(held, ',')"), "1.0,0.0");
  EXPECT_TRUE(truth("wasPressed('jump') and wasReleased('jump') and not isHeld('jump')"));
}

// A repeat of a held key shows its transform a release and a new press, in one step.
TEST_F(LuaTransforms, ARepeatRunsTheTransformWithAReleaseThenAPress) {
  run("updateMapping(1, {c = {'jump', repeatFrame = 2}}) seen = {}"
      "setInputTransform('jump', function(j) seen[#seen + 1] = j return j == 1 end)");
  press(2, 1);
  step();
  step();
  step();  // two steps after the press: the repeat
  EXPECT_EQ(text("table.concat(seen, ',')"), "1.0,0.0,1.0");
  EXPECT_TRUE(truth("isHeld('jump') and wasPressed('jump') and wasReleased('jump')"));
}

// Virtual input comes after the step's input changes: sent in the same step as a key's
// press, a release decides the port's state, and both edges show.
TEST_F(LuaTransforms, VirtualInputIsAppliedAfterTheStepsChanges) {
  press(2, 1);
  run("sendInput('jump', false)");
  step();
  EXPECT_TRUE(truth("not isHeld('jump') and wasPressed('jump') and wasReleased('jump')"));
}

TEST_F(LuaTransforms, BindingAnotherTransformToOnePortUnbindsTheFirstWhole) {
  run("setInputTransform('left', 'right', function() return true, true end)");
  run("setInputTransform('right', function(r) return r end)");
  EXPECT_EQ(qv::buttonTransformIds[0], 0u);  // left follows its mappings again
  press(0, 1);
  step();
  EXPECT_TRUE(truth("isHeld('left') and not isHeld('right')"));
  run("setInputTransform('right', 'not a function')");  // only unbinds
  EXPECT_EQ(qv::buttonTransformIds[1], 0u);
  run("setInputTransform(function() never = true end) setInputTransform('nothing', function() never = true end)");
  press(1, 1);
  step();
  EXPECT_TRUE(truth("isHeld('right') and never == nil"));
}

TEST_F(LuaTransforms, ErrorsAreWarningsAndChangeNothing) {
  run("runs = 0 setInputTransform('jump', function() runs = runs + 1 error('transform broke') end)");
  press(2, 1);
  step();
  EXPECT_NE(lua.log().find("setInputTransform: test:1: transform broke\n"), std::string::npos) << lua.log();
  EXPECT_EQ(number("runs"), 1);
  EXPECT_FALSE(truth("isHeld('jump')"));
  press(2, 0);
  step();
  EXPECT_EQ(number("runs"), 2) << "the transform stays bound and runs at its port's next change";
  EXPECT_EQ(lua.log().find("transform broke"), lua.log().rfind("transform broke")) << "repeats are suppressed by the log";
}

// Bound before the game's ports exist, a transform would hold none of them and never run:
// the call says so, naming the port and what to call first. Once the ports exist a name
// that is none of them is dropped as a mapping's is.
class LuaTransformsBeforePorts : public qvtest::LuaInputTest {};

TEST_F(LuaTransformsBeforePorts, BindingBeforeTheGamePortsExistIsWarned) {
  lua.clearLog();
  run("setInputTransform('jump', function(j) return j end)");
  EXPECT_NE(lua.log().find("WARNING: test:1: setInputTransform: no game ports yet, so \"jump\" binds nothing: "
                           "call setInputPorts first"),
            std::string::npos)
      << lua.log();
  lua.clearLog();
  run("setInputPorts({'jump'}, {}) setInputTransform('nothing', function() end)");
  EXPECT_EQ(lua.log(), "");
}

TEST_F(LuaTransforms, ATransformMayChangeTheInputSetUpMidDrain) {
  // A transform that drops the players and unbinds the transform queued after it in the
  // same drain: nothing freed is reached, the unbound one is not run.
  run(R"(setMaxPlayers(2)
         setInputTransform('left', function(l) setMaxPlayers(1) setInputTransform('right', false) return l end)
         setInputTransform('right', function(r) ranRight = true return r end))");
  qv::findInputSource(uint32_t(keys))->portPlayer.assign(4, 1);
  press(0, 1);
  press(1, 1);
  step();
  EXPECT_EQ(qv::playerCount, 1);
  EXPECT_TRUE(truth("ranRight == nil"));
}

TEST_F(LuaTransforms, VirtualInputFollowsTheArgumentRules) {
  run("sendInput('jump', true) sendInput('jump', false)");
  step();
  EXPECT_TRUE(truth("not isHeld('jump') and wasPressed('jump') and wasReleased('jump')"));
  run("sendInput('left', true, true) sendInput('left', true, true)");
  step();
  EXPECT_TRUE(truth("not isHeld('left') and wasPressed('left') and wasReleased('left')"));
  for (int i = 0; i < 5; ++i) {
    run("sendInput('x', 0.25, true)");
    step();
  }
  EXPECT_EQ(number("getAxis('x')"), 1);
  EXPECT_EQ(qv::players[0].axes[0].combined, 1.25);
  run("sendInput('y', 3)");
  step();
  EXPECT_EQ(number("getAxis('y')"), 1);
  run("setInputTransform('y', function(y) gotY = y return y end) sendInput('y', 4)");
  step();
  EXPECT_EQ(number("gotY"), 4);

  // Three arguments read the relative flag and use player 0; four read the player.
  run("setMaxPlayers(2) sendInput('right', true, false, 1) sendInput('right', 1, nil) sendInput('right', true, false, 2)");
  step();
  EXPECT_TRUE(truth("isHeld('right', 1) and isHeld('right', 0)"));
  run("sendInput('nothing', 1) sendInput()");
  EXPECT_EQ(text("table.concat({getLastInputUsed('x')}, ' ')"), "0.0 4294967295.0");  // no mapping, only virtual
  EXPECT_TRUE(truth("next(getInputData()) == nil and next(getInputData(1)) == nil and not receivedInputData(1)"));
}

TEST_F(LuaTransforms, NewInputSenseOrdersTheMovesAndKeepsTheThreshold) {
  const int32_t other = qv::addInputSource(qv::INPUT_OTHER, "Other", "Other", {"u", "v"}, false, -1, 0);
  step();
  EXPECT_EQ(text("next(checkNewInputSense())"), "nil");
  run("startNewInputSense()");
  press(0, 1);
  press(1, 0.5);
  press(3, 0.5);
  qv::queueInputChanges({{other, 1, -0.5, time + 5}});
  step();
  run(R"(found = {}
         for _, f in ipairs(checkNewInputSense(0.5)) do found[#found + 1] = f.source .. ':' .. f.port end)");
  // 1 first, then the three moves of 0.5: the higher source, then the higher port.
  EXPECT_EQ(text("table.concat(found, ' ')"), "1.0:a 2.0:v 1.0:d 1.0:b");
  EXPECT_EQ(number("#checkNewInputSense(0.6)"), 1);
  EXPECT_EQ(number("#checkNewInputSense()"), 6);  // threshold 0: every sensed port
  EXPECT_EQ(number("#checkNewInputSense(0/0)"), 0);

  run("startNewInputSense(2)");
  press(2, 1);
  step();
  EXPECT_EQ(number("#checkNewInputSense(0.1)"), 0);  // a move of another source
  run("startNewInputSense({1})");
  EXPECT_EQ(number("#checkNewInputSense(0.1)"), 0);  // the snapshot's own step: no moves

  EXPECT_EQ(lua.run("startNewInputSense('1')"), "test:1: startNewInputSense: invalid input source");
  EXPECT_EQ(number("#checkNewInputSense()"), 0);
  EXPECT_EQ(lua.run("startNewInputSense(99)"), "test:1: startNewInputSense: invalid input source");
  EXPECT_EQ(lua.run("startNewInputSense(setmetatable({}, {}))"), "test:1: startNewInputSense: invalid input source");
  EXPECT_EQ(lua.run("startNewInputSense({1, 99})"), "test:1: startNewInputSense: invalid input source");
  EXPECT_EQ(number("#checkNewInputSense()"), 4);  // the valid id before it was sensed
  run("endNewInputSense()");
  EXPECT_EQ(number("#checkNewInputSense()"), 0);
}

// One argument per port: a transform bound to 150 ports needs more stack than Lua
// promises, here in a stack the collector has shrunk, as in a game that collects often.
class ManyPortTransforms : public qvtest::LuaInputTest {};

TEST_F(ManyPortTransforms, ATransformOfManyPortsGetsTheStackItsCallNeeds) {
  const int32_t keys = qv::addInputSource(qv::INPUT_KEYBOARD, "Keys", "Keys", {"Space"}, false, -1, 0);
  qv::applyInputHotplug(0, 0);
  run(R"(ports = {}
         for i = 1, 150 do ports[i] = 'b' .. i end
         setInputPorts(ports, {})
         updateMapping(1, {Space = 'b1'})
         local bound = {table.unpack(ports)}
         bound[#bound + 1] = function(...)
           seen = select('#', ...)
           local held = {}
           for i = 1, seen do held[i] = select(i, ...) == 1 end
           return table.unpack(held)
         end
         setInputTransform(table.unpack(bound)))");
  step();
  qvtest::LuaOverrunGuard guard(lua.L);
  const size_t room = guard.shrinkStack();
  ASSERT_GT(room, 0u);
  ASSERT_LT(room, 150u) << "the call's arguments would fit anyway";
  qv::queueInputChanges({{keys, 0, 1.0, time + 5}});
  step();
  EXPECT_FALSE(guard.overrun());
  EXPECT_EQ(number("seen"), 150);
  EXPECT_TRUE(truth("isHeld('b1') and wasPressed('b1') and not isHeld('b2') and not isHeld('b150')"));
}

}  // namespace
