// SDL events made by hand into input changes: the time stamps are the events' own.
#include <SDL.h>

#include "input/devices.h"
#include "input/event_translation.h"
#include "input_test_support.h"

namespace {

using qv::InputChange;

struct Expected {
  int32_t source;
  int32_t port;
  double value;
};

class EventTranslation : public qvtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    qv::createBuiltinInputSources();
  }

  std::vector<InputChange> translate(SDL_Event event, uint32_t time = 1234) {
    event.common.timestamp = time;
    std::vector<InputChange> changes;
    qv::translateInputEvent(event, pointer, changes);
    for (const InputChange& change : changes) EXPECT_EQ(change.time, time);
    return changes;
  }

  static void expectChanges(const std::vector<InputChange>& changes, const std::vector<Expected>& expected) {
    ASSERT_EQ(changes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(changes[i].sourceId, expected[i].source) << i;
      EXPECT_EQ(changes[i].port, expected[i].port) << i;
      EXPECT_DOUBLE_EQ(changes[i].value, expected[i].value) << i;
    }
  }

  qv::PointerContext pointer;
};

SDL_Event ofType(uint32_t type) {
  SDL_Event event{};
  event.type = type;
  return event;
}

SDL_Event key(uint32_t type, SDL_Scancode code, uint8_t repeat = 0) {
  SDL_Event event = ofType(type);
  event.key.keysym.scancode = code;
  event.key.repeat = repeat;
  return event;
}

TEST_F(EventTranslation, QuitAndKeys) {
  expectChanges(translate(ofType(SDL_QUIT)), {{qv::systemSourceId, 0, 1.0}, {qv::systemSourceId, 0, 0.0}});
  const int32_t kb = qv::keyboardSourceId;
  expectChanges(translate(key(SDL_KEYDOWN, SDL_SCANCODE_A)), {{kb, 0, 1.0}});
  expectChanges(translate(key(SDL_KEYDOWN, SDL_SCANCODE_A, 1)), {});  // a repeat
  expectChanges(translate(key(SDL_KEYUP, SDL_SCANCODE_A)), {{kb, 0, 0.0}});
  expectChanges(translate(key(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN)), {});  // no name, no port
  expectChanges(translate(key(SDL_KEYDOWN, SDL_SCANCODE_MENU)), {{kb, 113, 1.0}});
  // A key SDL does not name has a port of its own after the named ones.
  expectChanges(translate(key(SDL_KEYDOWN, SDL_SCANCODE_NONUSBACKSLASH)), {{kb, 227, 1.0}});
  expectChanges(translate(key(SDL_KEYUP, SDL_SCANCODE_LANG9)), {{kb, 245, 0.0}});
}

TEST_F(EventTranslation, PointerThroughTheViewWithYUp) {
  const int32_t m = qv::mouseSourceId;
  pointer.view = {10, 20, 1, 1, 0.5, 0.5};
  pointer.windowHeight = 480;
  SDL_Event motion = ofType(SDL_MOUSEMOTION);
  motion.motion.x = 110;
  motion.motion.y = 100;
  motion.motion.xrel = 3;
  motion.motion.yrel = 4;
  const std::vector<InputChange> position = translate(motion);
  expectChanges(position, {{m, 5, 50.0}, {m, 6, 179.5}});
  pointer.relativeMouse = true;
  const std::vector<InputChange> moved = translate(motion);
  expectChanges(moved, {{m, 7, 3.0}, {m, 8, -4.0}});
  // Moves, which the step ends by itself as it ends notches; a position holds.
  EXPECT_TRUE(moved[0].impulse && moved[1].impulse);
  EXPECT_FALSE(position[0].impulse || position[1].impulse);
  motion.motion.which = SDL_TOUCH_MOUSEID;  // touch speaks for itself
  expectChanges(translate(motion), {});
}

TEST_F(EventTranslation, MouseButtonsAndWheel) {
  const int32_t m = qv::mouseSourceId;
  SDL_Event button = ofType(SDL_MOUSEBUTTONDOWN);
  const std::pair<uint8_t, int32_t> ports[] = {{SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_X2, 4}, {6, 255}, {0, 255}};
  for (auto [sdlButton, port] : ports) {
    button.button.button = sdlButton;
    expectChanges(translate(button), {{m, port, 1.0}});
  }
  button.type = SDL_MOUSEBUTTONUP;
  button.button.button = SDL_BUTTON_RIGHT;
  expectChanges(translate(button), {{m, 2, 0.0}});

  SDL_Event wheel = ofType(SDL_MOUSEWHEEL);
  wheel.wheel.preciseX = 0.25f;
  wheel.wheel.preciseY = 1.5f;
  expectChanges(translate(wheel), {{m, 9, 0.25}, {m, 10, 1.5}});
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  const std::vector<InputChange> flipped = translate(wheel);
  expectChanges(flipped, {{m, 9, -0.25}, {m, 10, -1.5}});
  // Notches, which the step ends by itself; a button is no impulse.
  EXPECT_TRUE(flipped[0].impulse && flipped[1].impulse);
  EXPECT_FALSE(translate(button)[0].impulse);
}

TEST(AxisValues, BothEndsReachOne) {
  EXPECT_EQ(qv::axisValue(-32768), -1.0);
  EXPECT_EQ(qv::axisValue(32767), 1.0);
  EXPECT_EQ(qv::axisValue(0), 0.0);
  EXPECT_EQ(qv::axisValue(16384), 16384 / 32767.0);
  EXPECT_EQ(qv::axisValue(-16384), -0.5);
  const std::tuple<uint8_t, double, double> hats[] = {
      {SDL_HAT_CENTERED, 0, 0}, {SDL_HAT_UP, 0, 1},       {SDL_HAT_RIGHTUP, 1, 1}, {SDL_HAT_DOWN, 0, -1},
      {SDL_HAT_LEFTDOWN, -1, -1}, {SDL_HAT_LEFTUP, -1, 1}, {5, 0, 0}, {15, 0, 0}};
  for (auto [hat, x, y] : hats) {
    double gotX, gotY;
    qv::hatValues(hat, gotX, gotY);
    EXPECT_EQ(gotX, x) << int(hat);
    EXPECT_EQ(gotY, y) << int(hat);
  }
}

TEST_F(EventTranslation, JoystickAndControllerEventsGoByTheirDeviceRecords) {
  qv::inputDevices[7] = {40, nullptr, nullptr, 2, 4, 6};  // a plain joystick: 2 buttons, 2 axes, 1 hat
  SDL_GameController* fakeController = reinterpret_cast<SDL_GameController*>(0x1);  // never dereferenced
  qv::inputDevices[8] = {41, nullptr, fakeController, 21, 0, 27};

  SDL_Event axis = ofType(SDL_JOYAXISMOTION);
  axis.jaxis.which = 7;
  axis.jaxis.axis = 1;
  axis.jaxis.value = -32768;
  expectChanges(translate(axis), {{40, 3, -1.0}});
  SDL_Event hat = ofType(SDL_JOYHATMOTION);
  hat.jhat.which = 7;
  hat.jhat.value = SDL_HAT_RIGHTDOWN;
  expectChanges(translate(hat), {{40, 4, 1.0}, {40, 5, -1.0}});
  SDL_Event button = ofType(SDL_JOYBUTTONUP);
  button.jbutton.which = 7;
  button.jbutton.button = 1;
  expectChanges(translate(button), {{40, 1, 0.0}});

  // A controller's joystick events are skipped: it speaks through controller events.
  axis.jaxis.which = 8;
  expectChanges(translate(axis), {});
  SDL_Event caxis = ofType(SDL_CONTROLLERAXISMOTION);
  caxis.caxis.which = 8;
  caxis.caxis.axis = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
  caxis.caxis.value = 32767;
  expectChanges(translate(caxis), {{41, 26, 1.0}});
  SDL_Event cbutton = ofType(SDL_CONTROLLERBUTTONDOWN);
  cbutton.cbutton.which = 8;
  cbutton.cbutton.button = SDL_CONTROLLER_BUTTON_MISC1;
  expectChanges(translate(cbutton), {{41, 15, 1.0}});
  cbutton.cbutton.which = 9;  // no such device
  expectChanges(translate(cbutton), {});
  qv::inputDevices.clear();
}

TEST_F(EventTranslation, BatteryReportsReachAnAppliedSource) {
  const int32_t id = addSource(1);
  qv::inputDevices[3] = {id, nullptr, nullptr, 0, 0, 1};
  SDL_Event battery = ofType(SDL_JOYBATTERYUPDATED);
  battery.jbattery.which = 3;
  battery.jbattery.level = SDL_JOYSTICK_POWER_LOW;
  expectChanges(translate(battery), {});  // not yet applied: the level is not kept
  qv::applyInputHotplug(0, 0);
  EXPECT_EQ(qv::findInputSource(static_cast<uint32_t>(id))->batteryLevel, -1.0);
  translate(battery);
  EXPECT_EQ(qv::findInputSource(static_cast<uint32_t>(id))->batteryLevel, 0.2);
  battery.jbattery.level = SDL_JOYSTICK_POWER_WIRED;
  translate(battery);
  EXPECT_EQ(qv::findInputSource(static_cast<uint32_t>(id))->batteryLevel, -1.0);
  qv::inputDevices.clear();
}

SDL_Event finger(uint32_t type, int64_t fingerId, float x = 0.5f, float y = 0.25f) {
  SDL_Event event = ofType(type);
  event.tfinger.touchId = 9;
  event.tfinger.fingerId = fingerId;
  event.tfinger.x = x;
  event.tfinger.y = y;
  event.tfinger.dx = 0.1f;
  event.tfinger.dy = 0.2f;
  event.tfinger.pressure = 0.75f;
  return event;
}

// Only the press ports (Latest Press 0 and each finger group's Press), in order.
std::vector<InputChange> presses(const std::vector<InputChange>& changes) {
  std::vector<InputChange> out;
  for (const InputChange& c : changes)
    if (c.port % 6 == 0) out.push_back(c);
  return out;
}

TEST_F(EventTranslation, FingersTakeSlotsAndDriveTheLatestGroup) {
  pointer.windowWidth = 200;
  pointer.windowHeightPixels = 100;
  pointer.windowHeight = 100;
  std::vector<InputChange> down = translate(finger(SDL_FINGERDOWN, 1000));
  const int32_t t = qv::touchDevices.at(9).sourceId;
  // Finger 1's group, then the Latest group (the same finger), then the presses.
  expectChanges(down, {{t, 7, 100.0}, {t, 8, 74.0}, {t, 9, 0.1f * 200.0f}, {t, 10, -(100.0f * 0.2f)}, {t, 11, 0.75},
                       {t, 1, 100.0}, {t, 2, 74.0}, {t, 3, 0.1f * 200.0f}, {t, 4, -(100.0f * 0.2f)}, {t, 5, 0.75},
                       {t, 6, 1.0}, {t, 0, 1.0}});
  // The motion ports (3, 4, 9 and 10) are moves, counted for their step; the rest hold.
  for (const InputChange& c : down) EXPECT_EQ(c.impulse, c.port % 6 == 3 || c.port % 6 == 4) << c.port;
  // A second finger: slot 1 (Finger 2), the latest, with a fresh Latest press.
  expectChanges(presses(translate(finger(SDL_FINGERDOWN, 2000))), {{t, 12, 1.0}, {t, 0, 0.0}, {t, 0, 1.0}});
  // The second lifted: the latest goes back to the first without a Latest change.
  expectChanges(translate(finger(SDL_FINGERUP, 2000)), {{t, 12, 0.0}});
  EXPECT_EQ(translate(finger(SDL_FINGERMOTION, 1000)).size(), 10u);  // its group and, latest again, the Latest
  expectChanges(translate(finger(SDL_FINGERUP, 1000)), {{t, 6, 0.0}, {t, 0, 0.0}});
}

TEST_F(EventTranslation, AnEleventhFingerDrivesOnlyTheLatestGroup) {
  for (int64_t f = 0; f < 10; ++f) translate(finger(SDL_FINGERDOWN, f));
  std::vector<InputChange> eleventh = translate(finger(SDL_FINGERDOWN, 10));
  for (const InputChange& c : eleventh) EXPECT_LT(c.port, 6) << c.port;
  EXPECT_EQ(presses(eleventh).size(), 2u);  // Latest Press 0.0, then 1.0
}

TEST_F(EventTranslation, ALiftNeverSeenDownDoesNotWrapTheFingerCount) {
  const std::vector<InputChange> up = translate(finger(SDL_FINGERUP, 5));
  const int32_t t = qv::touchDevices.at(9).sourceId;
  expectChanges(up, {{t, 6, 0.0}, {t, 0, 0.0}});
  EXPECT_EQ(qv::touchDevices.at(9).fingersDown, 0);
  // The next finger is a plain press: no release of a press nobody made.
  expectChanges(presses(translate(finger(SDL_FINGERDOWN, 6))), {{t, 6, 1.0}, {t, 0, 1.0}});
}

}  // namespace
