// The mouse wheel as a game reads it: wheel events through the translation and the step,
// into a button, an absolute and a relative axis mapped from "Wheel Y". No event says the
// wheel stopped, so each notch counts for the step that applies it and is gone after.
#include <SDL.h>

#include "core/input_changes.h"
#include "input/devices.h"
#include "input/event_translation.h"
#include "input/input_source.h"
#include "input/players.h"
#include "lua_input_support.h"

namespace {

class MouseWheel : public qvtest::LuaInputTest {
 protected:
  MouseWheel() {
    qv::createBuiltinInputSources();
    run(R"(
      setInputPorts({"next"}, {"zoom", "scroll"})
      setOnNewInputSource(function(id)
        if getInputSourceType(id) == INPUT_MOUSE then
          updateMapping(id, {["Wheel Y"] = {"next", {"zoom", scale = 0.1}, {"scroll", isRelative = true}}})
        end
      end))");
    step();  // the sources join and the mouse's mapping is queued
    step();  // the mapping is made
  }

  // `count` notches (down when negative), each its own event, within the coming step.
  void notches(int count) {
    for (int i = 0; i < std::abs(count); ++i) {
      SDL_Event wheel{};
      wheel.type = SDL_MOUSEWHEEL;
      wheel.wheel.y = count > 0 ? 1 : -1;
      wheel.wheel.preciseY = static_cast<float>(wheel.wheel.y);
      wheel.common.timestamp = time + 5;
      std::vector<qv::InputChange> changes;
      qv::translateInputEvent(wheel, qv::PointerContext{}, changes);
      qv::queueInputChanges(changes);
    }
  }

  // The relative axis's sum, not clamped: the notches it has counted.
  static double scrolled() { return qv::players[0].axes[1].combined; }

  // What the game reads in this step.
  struct Seen {
    bool pressed, held, released;
    double zoom;
  };
  void expectSeen(Seen expected, int line) {
    EXPECT_EQ(truth("wasPressed('next')"), expected.pressed) << "line " << line;
    EXPECT_EQ(truth("isHeld('next')"), expected.held) << "line " << line;
    EXPECT_EQ(truth("wasReleased('next')"), expected.released) << "line " << line;
    EXPECT_NEAR(number("getAxis('zoom')"), expected.zoom, 1e-9) << "line " << line;
  }
};
#define EXPECT_SEEN(pressed, held, released, zoom) expectSeen({pressed, held, released, zoom}, __LINE__)

TEST_F(MouseWheel, EachNotchApartIsAPressAValueAndACount) {
  for (int n = 1; n <= 3; ++n) {
    notches(1);
    step();
    EXPECT_SEEN(true, true, false, 0.1);
    EXPECT_EQ(scrolled(), n);
    step();
    EXPECT_SEEN(false, false, true, 0.0);
    EXPECT_EQ(scrolled(), n);
    step();  // nothing more happens while the wheel rests
    EXPECT_SEEN(false, false, false, 0.0);
  }
  EXPECT_EQ(text("getLastInputName('next')"), "Wheel Y");

  // Down: the button is not pressed by it, the axes go the other way.
  notches(-1);
  step();
  EXPECT_SEEN(false, false, false, -0.1);
  EXPECT_EQ(scrolled(), 2);
  step();
  EXPECT_SEEN(false, false, false, 0.0);

  // Notches in consecutive steps: the button is let go and pressed again in the second.
  notches(1);
  step();
  notches(1);
  step();
  EXPECT_SEEN(true, true, true, 0.1);
  EXPECT_EQ(scrolled(), 4);
  step();
  EXPECT_SEEN(false, false, true, 0.0);
}

TEST_F(MouseWheel, QuickNotchesInOneStepAddUp) {
  notches(6);
  step();
  EXPECT_SEEN(true, true, false, 0.6);
  EXPECT_EQ(scrolled(), 6);
  EXPECT_DOUBLE_EQ(qv::findInputSource(qv::mouseSourceId)->portValues[10], 6.0);
  step();
  EXPECT_SEEN(false, false, true, 0.0);
  EXPECT_EQ(qv::findInputSource(qv::mouseSourceId)->portValues[10], 0.0);

  // Up and down within one step: the button still sees the notch up.
  notches(2);
  notches(-1);
  step();
  EXPECT_SEEN(true, true, false, 0.1);
  EXPECT_EQ(scrolled(), 7);
}

// A game that counts notches by taking back what it read loses none, also of the notches
// that arrive in the step its taking back is applied in.
TEST_F(MouseWheel, TakingBackWhatWasReadLosesNoNotch) {
  run(R"(
    counted = 0
    function countNotches()
      local v = getAxis("scroll")
      if v ~= 0 then
        counted = counted + v
        sendInput("scroll", -v, true)
      end
    end)");
  const int perStep[] = {1, 3, 0, 2, 6};
  int sent = 0;
  for (int count : perStep) {
    notches(count);
    sent += count;
    step();
    run("countNotches()");
  }
  // getAxis reads at most 1, so a sum above it is taken back over the next steps.
  for (int i = 0; i < 12; ++i) {
    step();
    run("countNotches()");
  }
  EXPECT_EQ(number("counted"), sent);
}

// A mapping made of the wheel after a notch starts from 0: a rebinding screen that sensed
// the notch does not also press the port it binds.
TEST_F(MouseWheel, AMappingMadeAfterANotchStartsAtRest) {
  run("startNewInputSense(getInputSources()[3])");
  notches(1);
  step();
  EXPECT_EQ(text("checkNewInputSense(0.5)[1].port"), "Wheel Y");
  run("updateMapping(getInputSources()[3], {['Wheel Y'] = {{'next', isToggle = true}}})");
  step();
  EXPECT_SEEN(false, false, true, 0.0);
  notches(1);
  step();
  EXPECT_SEEN(true, true, false, 0.0);
  step();  // a toggle stays on until the next notch
  EXPECT_SEEN(false, true, false, 0.0);
}

}  // namespace
