// Devices coming and going through SDL's virtual joysticks: the events SDL reports are
// translated as the event loop would, and the game side applies the hot-plug entries.
#include <SDL.h>

#include "input/devices.h"
#include "input/event_translation.h"
#include "input_test_support.h"

namespace {

// Runs the real SDL path from a virtual joystick to a game-side input source. A test attaches a
// device and calls pump(), which lets the translation open it and record it in qv::inputDevices;
// qv::applyInputHotplug() must then run before the matching source can be looked up. Later axis,
// button and hat values take the same pump() route and come back as changes. The device records
// and sources are global, so each test starts and ends with SDL's controller subsystem and the
// input devices set up and closed again.
class DeviceHotplug : public qvtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // Without this hint SDL may drop joystick input while no window of the process has keyboard
    // focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // Starting the subsystem queues an added event for each device already plugged in; dropping
    // them leaves the virtual joystick as the one device a test sees.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    // The open handles belong to the subsystem, so they are closed before it quits.
    qv::closeInputDevices();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    InputTest::TearDown();
  }

  // Translates every event SDL has queued, as the event loop does, and queues the changes.
  std::vector<qv::InputChange> pump() {
    SDL_PumpEvents();
    std::vector<qv::InputChange> all;
    SDL_Event event;
    qv::PointerContext pointer;
    while (SDL_PollEvent(&event)) {
      std::vector<qv::InputChange> changes;
      qv::translateInputEvent(event, pointer, changes);
      all.insert(all.end(), changes.begin(), changes.end());
    }
    return all;
  }

  // Returns SDL's device index, or a negative number on failure. The index is not the instance id
  // that keys qv::inputDevices.
  static int attach(SDL_JoystickType type, int axes, int buttons, int hats, const char* name) {
    SDL_VirtualJoystickDesc desc{};
    // SDL refuses a description whose version it does not know.
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
  }
};

TEST_F(DeviceHotplug, AControllerComesAndGoesWhileTheGameRuns) {
  const int index = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0,
                           "Virtual Pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  pump();
  ASSERT_EQ(qv::inputDevices.size(), 1u);
  const int32_t instance = qv::inputDevices.begin()->first;
  const qv::InputDevice device = qv::inputDevices.begin()->second;
  EXPECT_NE(log().find("Controller added (index " + std::to_string(index) + ", instance " + std::to_string(instance) + ")"),
            std::string::npos) << log();
  ASSERT_NE(device.controller, nullptr);
  const int32_t id = device.sourceId;

  // The start-up's open-device command for the same joystick: no second source.
  qv::openInputDevice(0, index);
  EXPECT_EQ(qv::inputDevices.size(), 1u);
  qv::applyInputHotplug(SDL_GetTicks(), 0);
  // A second source from the repeated open would show up here as another id.
  ASSERT_EQ(qv::listInputSourceIds(), (std::vector<int32_t>{id}));
  const qv::InputSource* source = qv::findInputSource(static_cast<uint32_t>(id));
  EXPECT_EQ(source->kind, qv::INPUT_GAMEPAD);
  EXPECT_EQ(source->name, "Virtual Pad");
  EXPECT_EQ(source->fullName.size(), 32u);
  // 21 buttons and 6 axes make 27 ports.
  EXPECT_EQ(source->portIndexByName.size(), 27u);

  SDL_Joystick* joystick = qv::inputDevices.begin()->second.joystick;
  // The setters only store the values; SDL turns them into events when pump() next updates the
  // joysticks.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  std::vector<qv::InputChange> changes = pump();
  bool sawAxis = false, sawButton = false;
  for (const qv::InputChange& c : changes) {
    EXPECT_EQ(c.sourceId, id);
    // Axis ports follow the 21 buttons, so the left stick's X (axis 0) is port 21, and -32768
    // becomes -1.0.
    sawAxis = sawAxis || (c.port == 21 && c.value == -1.0);
    sawButton = sawButton || (c.port == 0 && c.value == 1.0);
  }
  EXPECT_TRUE(sawAxis && sawButton);

  // Detaching goes by device index, while the removal is logged by instance id.
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  pump();
  EXPECT_TRUE(qv::inputDevices.empty());
  EXPECT_NE(log().find("Joystick removed (instance " + std::to_string(instance) + ")"), std::string::npos) << log();
  qv::applyInputHotplug(SDL_GetTicks(), 1);
  EXPECT_TRUE(qv::inputSources.empty());
}

TEST_F(DeviceHotplug, APlainJoystickHasButtonAxisAndHatPorts) {
  const int index = attach(SDL_JOYSTICK_TYPE_THROTTLE, 2, 2, 1, nullptr);
  ASSERT_GE(index, 0) << SDL_GetError();
  pump();
  ASSERT_EQ(qv::inputDevices.size(), 1u);
  const qv::InputDevice device = qv::inputDevices.begin()->second;
  EXPECT_EQ(device.controller, nullptr);
  EXPECT_EQ(device.buttonCount, 2);
  // Buttons take ports 0 and 1, axes 2 and 3, and the hat's X and Y take 4 and 5, six in all.
  EXPECT_EQ(device.hatBase, 4);
  EXPECT_EQ(device.portCount, 6);
  EXPECT_NE(log().find("Joy device added (index "), std::string::npos) << log();
  qv::applyInputHotplug(SDL_GetTicks(), 0);
  const qv::InputSource* source = qv::findInputSource(static_cast<uint32_t>(device.sourceId));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->kind, qv::INPUT_THROTTLE);
  EXPECT_EQ(source->portIndexByName.count("A4"), 1u);

  SDL_JoystickSetVirtualHat(device.joystick, 0, SDL_HAT_LEFTUP);
  std::vector<qv::InputChange> changes = pump();
  // One hat event gives two changes, X first: left is -1 on port 4, up is 1 on port 5.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].port, 4);
  EXPECT_EQ(changes[0].value, -1.0);
  EXPECT_EQ(changes[1].port, 5);
  EXPECT_EQ(changes[1].value, 1.0);
  SDL_JoystickDetachVirtual(index);
  // Handles the removal while the subsystem is still running; device.joystick must not be used
  // after this.
  pump();
}

}  // namespace
