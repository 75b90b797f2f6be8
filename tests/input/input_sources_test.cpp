// Input sources: their ports, ids and kinds, and the hot-plug queue's timing.
#include <SDL.h>

#include <set>

#include "input/devices.h"
#include "input/lua_input.h"
#include "input_test_support.h"
#include "script/lua_test_state.h"

namespace {

using qvtest::InputTest;

TEST(InputPortNames, EveryBuiltInSourceHasItsPorts) {
  const std::vector<std::string> keys = qv::keyboardPortNames();
  // SDL's 227 named keys, then the 19 it leaves unnamed, under names of their own.
  EXPECT_EQ(keys.size(), 246u);
  EXPECT_EQ(keys[113], "Menu 2");
  EXPECT_EQ(keys[132], "Return 2");
  EXPECT_EQ(keys[0], "A");
  EXPECT_EQ(keys[227], "Non-US Backslash");
  EXPECT_EQ(keys[228], "International 1");
  EXPECT_EQ(keys[236], "International 9");
  EXPECT_EQ(keys[237], "Lang 1");
  EXPECT_EQ(keys[245], "Lang 9");
  // The renaming is what makes every keyboard port name unique.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());

  const std::vector<std::string> mouse = qv::mousePortNames();
  ASSERT_EQ(mouse.size(), 11u);
  EXPECT_EQ(mouse[5], "X");
  EXPECT_EQ(mouse[10], "Wheel Y");

  const std::vector<std::string> touch = qv::touchPortNames();
  ASSERT_EQ(touch.size(), 66u);
  EXPECT_EQ(touch[0], "Latest Press");
  EXPECT_EQ(touch[5], "Latest Pressure");
  EXPECT_EQ(touch[6], "Finger 1 Press");
  EXPECT_EQ(touch[65], "Finger 10 Pressure");

  const std::vector<std::string> pad = qv::controllerPortNames();
  ASSERT_EQ(pad.size(), 27u);
  EXPECT_EQ(pad[15], "Extra");
  EXPECT_EQ(pad[20], "Touchpad Button");
  EXPECT_EQ(pad[21], "L Stick X");
  EXPECT_EQ(pad[26], "R Trigger");

  // Two buttons, two axes and one hat: the hat is axes A3 (across) and A4 (up).
  EXPECT_EQ(qv::joystickPortNames(2, 2, 1), (std::vector<std::string>{"S1", "S2", "A1", "A2", "A3", "A4"}));
  EXPECT_TRUE(qv::joystickPortNames(0, 0, 0).empty());
}

TEST(InputPortNames, JoystickKindsBatteryLevels) {
  EXPECT_EQ(qv::joystickKind(SDL_JOYSTICK_TYPE_THROTTLE), qv::INPUT_THROTTLE);
  EXPECT_STREQ(qv::joystickTypeWord(SDL_JOYSTICK_TYPE_THROTTLE), "Throttle");
  EXPECT_EQ(qv::joystickKind(SDL_JOYSTICK_TYPE_GUITAR), 10);
  EXPECT_EQ(qv::joystickKind(SDL_JOYSTICK_TYPE_GAMECONTROLLER), qv::INPUT_OTHER);
  EXPECT_STREQ(qv::joystickTypeWord(SDL_JOYSTICK_TYPE_UNKNOWN), "Joystick");
  const std::pair<int, double> levels[] = {{SDL_JOYSTICK_POWER_EMPTY, 0.05}, {SDL_JOYSTICK_POWER_LOW, 0.2},
                                           {SDL_JOYSTICK_POWER_MEDIUM, 0.5}, {SDL_JOYSTICK_POWER_FULL, 0.8},
                                           {SDL_JOYSTICK_POWER_WIRED, -1.0}, {SDL_JOYSTICK_POWER_MAX, 1.0},
                                           {SDL_JOYSTICK_POWER_UNKNOWN, -1.0}, {77, -1.0}};
  for (auto [power, level] : levels) EXPECT_EQ(qv::batteryLevelFor(power), level) << power;
}

TEST_F(InputTest, BuiltInSourcesJoinAtTheFirstStepWithIdsFromOne) {
  qv::createBuiltinInputSources();
  EXPECT_EQ(qv::systemSourceId, 1);
  EXPECT_EQ(qv::keyboardSourceId, 2);
  EXPECT_EQ(qv::mouseSourceId, 3);
  EXPECT_TRUE(qv::inputSources.empty());  // queued, not yet the game thread's
  qv::applyInputHotplug(0, 0);
  ASSERT_EQ(qv::listInputSourceIds(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(qv::findInputSource(2)->kind, qv::INPUT_KEYBOARD);
  EXPECT_EQ(qv::findInputSource(2)->portIndexByName.size(), 246u);
  EXPECT_EQ(qv::findInputSource(3)->name, "Mouse");
  EXPECT_EQ(qv::getPortName(1, 0), "Exit");
  EXPECT_EQ(qv::getPortName(3, 11), "");
  EXPECT_EQ(qv::getPortName(3, -1), "");
  EXPECT_EQ(qv::getPortName(99, 0), "");
  // The keyboard's table leads SDL's scancodes to the ports.
  EXPECT_EQ(qv::keyboardPorts.at(SDL_SCANCODE_A), 0);
  EXPECT_EQ(qv::keyboardPorts.at(SDL_SCANCODE_MENU), 113);
  // ... also the keys SDL does not name, to the ports of their own names.
  const std::pair<SDL_Scancode, const char*> ownNames[] = {{SDL_SCANCODE_NONUSBACKSLASH, "Non-US Backslash"},
                                                          {SDL_SCANCODE_INTERNATIONAL3, "International 3"},
                                                          {SDL_SCANCODE_LANG1, "Lang 1"},
                                                          {SDL_SCANCODE_LANG9, "Lang 9"}};
  for (auto [code, name] : ownNames) {
    ASSERT_TRUE(qv::keyboardPorts.contains(code)) << name;
    EXPECT_EQ(qv::getPortName(2, qv::keyboardPorts.at(code)), name);
  }
}

TEST_F(InputTest, TouchDevicesAreNamedInTheOrderTheyAppear) {
  qv::TouchDevice& first = qv::addTouchSource(5, 0);
  qv::TouchDevice& second = qv::addTouchSource(-7, 0);
  EXPECT_EQ(&qv::addTouchSource(5, 0), &first);  // known: no second source
  qv::applyInputHotplug(0, 0);
  const qv::InputSource* a = qv::findInputSource(static_cast<uint32_t>(first.sourceId));
  const qv::InputSource* b = qv::findInputSource(static_cast<uint32_t>(second.sourceId));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "Touch");
  EXPECT_EQ(a->fullName, "T5");
  EXPECT_EQ(b->name, "Touch 2");
  EXPECT_EQ(b->fullName, "T-7");
  EXPECT_EQ(qv::inputSources.size(), 2u);
}

TEST_F(InputTest, HotplugEntriesWaitForTheirTimeAndHoldBackThoseBehind) {
  const int32_t late = qv::addInputSource(qv::INPUT_OTHER, "late", "late", {"x"}, false, -1.0, 1000);
  const int32_t early = qv::addInputSource(qv::INPUT_OTHER, "early", "early", {"x"}, false, -1.0, 10);
  qv::applyInputHotplug(999, 0);
  EXPECT_TRUE(qv::inputSources.empty());  // the early one queues behind the late one
  qv::applyInputHotplug(1000, 1);
  EXPECT_EQ(qv::listInputSourceIds(), (std::vector<int32_t>{late, early}));

  // Removal and a new id: ids are never given twice.
  qv::queueSourceRemoval(late, 0);
  qv::applyInputHotplug(1001, 2);
  EXPECT_EQ(qv::listInputSourceIds(), (std::vector<int32_t>{early}));
  EXPECT_EQ(addSource(1), 3);
}

TEST_F(InputTest, HotplugTimesSurviveTheMillisecondWrap) {
  // Stamped just before the 32-bit counter wraps; the step comes just after it.
  const int32_t id = qv::addInputSource(qv::INPUT_OTHER, "w", "w", {"x"}, false, -1.0, 0xFFFFFFF0u);
  qv::applyInputHotplug(0xFFFFFFE0u, 0);
  EXPECT_TRUE(qv::inputSources.empty());
  qv::applyInputHotplug(5, 1);
  EXPECT_EQ(qv::listInputSourceIds(), (std::vector<int32_t>{id}));
}

TEST_F(InputTest, AddedAndRemovedBeforeAStepBothApplyInOrder) {
  qvtest::LuaTestState lua;
  qv::registerInputApi(lua.L);
  ASSERT_EQ(lua.run("seen = '' setOnNewInputSource(function(id) seen = seen .. id .. getInputSourceName(id) end)"), "");
  const int32_t id = addSource(2);
  qv::queueSourceRemoval(id, 0);
  qv::queueSourceRemoval(77, 0);  // no such source: nothing happens
  qv::applyInputHotplug(0, 0);
  EXPECT_TRUE(qv::inputSources.empty());
  EXPECT_TRUE(qv::hotplugQueue.empty());
  // The new-source function met the source, whole, before it went.
  EXPECT_EQ(lua.number("seen == '" + std::to_string(id) + "Test' and 1 or 0"), 1) << lua.number("#seen");
}

}  // namespace
