// Motion as a game reads it: mouse moves in relative mode and a finger's moves, through
// the translation and the step, into absolute and relative axes mapped from the motion
// ports. No event says the pointer stopped, so each move counts for the step that
// applies it, a step's moves add up, and the ports read 0 again from the next step.
#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "core/input_changes.h"
#include "input/devices.h"
#include "input/event_translation.h"
#include "input/input_source.h"
#include "input/players.h"
#include "lua_input_support.h"

namespace {

// A finger's x and y are parts of the window; 1/256 of this window is one pixel.
constexpr int kWindow = 256;

class PointerMotion : public qvtest::LuaInputTest {
 protected:
  PointerMotion() {
    pointer.windowHeight = kWindow;
    pointer.windowWidth = pointer.windowHeightPixels = kWindow;
    qv::createBuiltinInputSources();
    // Each motion port feeds an absolute axis (the step's motion, a hundredth per pixel)
    // and a relative one (every move added up).
    run(R"(
      setInputPorts({}, {"mouse x", "mouse y", "finger x", "finger y", "mouse x sum", "mouse y sum",
                         "finger x sum", "finger y sum"})
      local function both(port) return {{port, scale = 0.01}, {port .. " sum", isRelative = true}} end
      setOnNewInputSource(function(id)
        local kind = getInputSourceType(id)
        if kind == INPUT_MOUSE then
          updateMapping(id, {["X Motion"] = both("mouse x"), ["Y Motion"] = both("mouse y")})
        elseif kind == INPUT_TOUCH then
          updateMapping(id, {["Finger 1 X Motion"] = both("finger x"), ["Finger 1 Y Motion"] = both("finger y")})
        end
      end)
      function turn()  -- a heading turned by what the absolute axes read, step by step
        heading = heading or {0, 0, 0, 0}
        for i, port in ipairs({"mouse x", "mouse y", "finger x", "finger y"}) do
          heading[i] = heading[i] + getAxis(port) * 100
        end
      end)");
    pointer.relativeMouse = true;
    finger(SDL_FINGERDOWN, 0, 0);  // the touch device appears with its first finger
    step();  // the sources join and their mappings are queued
    step();  // the mappings are made
  }

  void queue(const SDL_Event& event) {
    std::vector<qv::InputChange> changes;
    qv::translateInputEvent(event, pointer, changes);
    qv::queueInputChanges(changes);
  }
  void finger(uint32_t type, int dx, int dy) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.timestamp = time + 5;
    event.tfinger.touchId = 4;
    event.tfinger.fingerId = 1;
    event.tfinger.x = event.tfinger.y = 0.5f;
    event.tfinger.dx = static_cast<float>(dx) / kWindow;
    event.tfinger.dy = static_cast<float>(dy) / kWindow;
    event.tfinger.pressure = 1;
    queue(event);
  }
  // One move of the mouse and of the finger by (dx, dy) pixels, y down as SDL reports it.
  void move(int dx, int dy) {
    SDL_Event mouse{};
    mouse.type = SDL_MOUSEMOTION;
    mouse.motion.timestamp = time + 5;
    mouse.motion.xrel = dx;
    mouse.motion.yrel = dy;
    queue(mouse);
    finger(SDL_FINGERMOTION, dx, dy);
  }
  // The relative axis's sum, not clamped: the pixels it has counted.
  static double sum(uint32_t port) { return qv::players[0].axes[port].combined; }

  qv::PointerContext pointer;
};

TEST_F(PointerMotion, EachStepReadsItsOwnMovesAndNothingOnceTheyStop) {
  // The moves of each step, in pixels; a step with none is a pointer at rest.
  const std::vector<std::vector<std::pair<int, int>>> steps = {
      {{3, 1}}, {{1, -2}, {4, 0}, {2, 5}}, {{-6, 2}}, {}, {}, {{5, 5}, {5, 5}}, {{1, 0}}, {}, {}, {}};
  int totalX = 0, totalY = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    int x = 0, y = 0;
    for (auto [dx, dy] : steps[i]) {
      move(dx, dy);
      x += dx, y += dy;
    }
    totalX += x, totalY += y;
    step();
    run("turn()");
    const std::string at = "step " + std::to_string(i);
    // Y is up for the game.
    EXPECT_NEAR(number("getAxis('mouse x')"), x * 0.01, 1e-9) << at;
    EXPECT_NEAR(number("getAxis('mouse y')"), -y * 0.01, 1e-9) << at;
    EXPECT_NEAR(number("getAxis('finger x')"), x * 0.01, 1e-9) << at;
    EXPECT_NEAR(number("getAxis('finger y')"), -y * 0.01, 1e-9) << at;
    EXPECT_EQ(truth("axisChanged('mouse x')"), number("getAxis('mouse x')") != number("getAxisPrevious('mouse x')"))
        << at;
    EXPECT_EQ(sum(4), totalX) << at;
    EXPECT_EQ(sum(5), -totalY) << at;
    EXPECT_EQ(sum(6), totalX) << at;
    EXPECT_EQ(sum(7), -totalY) << at;
  }
  // What a game turns by, step by step, is the motion sent: none lost, none repeated.
  EXPECT_NEAR(number("heading[1]"), totalX, 1e-9);
  EXPECT_NEAR(number("heading[2]"), -totalY, 1e-9);
  EXPECT_NEAR(number("heading[3]"), totalX, 1e-9);
  EXPECT_NEAR(number("heading[4]"), -totalY, 1e-9);
  const qv::InputSource* mouse = qv::findInputSource(qv::mouseSourceId);
  EXPECT_EQ(mouse->portValues[7], 0.0);
  EXPECT_EQ(mouse->portValues[8], 0.0);
}

// A real mouse's rate, a move of 1 px every 5 ms against steps of 10 ms: every pixel is
// counted by a game that reads the axis each step, and a relative sum keeps them all.
TEST_F(PointerMotion, AFastMouseLosesNoMotion) {
  for (int i = 0; i < 200; ++i) {
    move(1, 0);
    move(1, 0);
    step();
    run("turn()");
    EXPECT_NEAR(number("getAxis('mouse x')"), 0.02, 1e-9) << "step " << i;
  }
  step();
  run("turn()");
  EXPECT_EQ(number("getAxis('mouse x')"), 0.0);
  EXPECT_NEAR(number("heading[1]"), 400, 1e-6);
  EXPECT_EQ(sum(4), 400);
}

}  // namespace

namespace {

// A transform on an axis fed by a motion port runs for each time stamp whose moves reach it
// in a step, handed the step's sum so far, and once with 0 as the port falls back after a step
// of moves; the port reads what its last call returned (input.md says so).
TEST_F(PointerMotion, ATransformOnAMotionPortIsHandedTheStepsRunningSum) {
  run("calls = {} setInputTransform('mouse x', function(x) calls[#calls + 1] = string.format('%.2f', x) return x end)");
  auto callsOfStep = [&](int moves) {
    run("calls = {}");
    for (int i = 0; i < moves; ++i) {  // a millisecond apart, as a mouse reports
      SDL_Event mouse{};
      mouse.type = SDL_MOUSEMOTION;
      mouse.motion.timestamp = time + 1 + uint32_t(i);
      mouse.motion.xrel = 1;
      queue(mouse);
    }
    step();
    return text("table.concat(calls, ' ')");
  };
  EXPECT_EQ(callsOfStep(3), "0.01 0.02 0.03");
  EXPECT_NEAR(number("getAxis('mouse x')"), 0.03, 1e-9);
  EXPECT_EQ(callsOfStep(2), "0.00 0.01 0.02");
  EXPECT_NEAR(number("getAxis('mouse x')"), 0.02, 1e-9);
  EXPECT_EQ(callsOfStep(0), "0.00");
  EXPECT_EQ(number("getAxis('mouse x')"), 0.0);
  EXPECT_EQ(callsOfStep(0), "");
}

}  // namespace
