/*
 * Turns SDL's devices into input sources and keeps the tables that lead from an SDL id to a source
 * and its ports. createBuiltinInputSources registers the system, keyboard and mouse sources and
 * the touch devices SDL already lists; controllers and joysticks come and go through
 * openInputDevice and removeInputDevice, keyed by instance id. Event translation computes port
 * numbers from the layouts set here, so the order of the port names, buttonCount and hatBase must
 * change together with it. Devices have to be closed before the tables are forgotten, because
 * forgetting releases no handle.
 */
#include "input/devices.h"

#include <SDL_scancode.h>
#include <SDL_keyboard.h>
#include <SDL_touch.h>

#include <algorithm>

#include "core/log.h"
#include "input/input_source.h"

namespace qv {

std::map<int32_t, InputDevice> inputDevices;
std::map<int64_t, TouchDevice> touchDevices;
std::map<int32_t, int32_t> keyboardPorts;
// The ids hold -1 until createBuiltinInputSources has run, and again after forgetInputDevices.
int32_t systemSourceId = -1, keyboardSourceId = -1, mouseSourceId = -1;

namespace {

// Two of SDL's scancode names repeat others ("Menu" is also the application key's,
// SDL's second "Return" the main one's); the ports are renamed by index so that every
// keyboard port name is unique.
constexpr int kMenu2Port = 113;
constexpr int kReturn2Port = 132;

// Keys that SDL leaves unnamed, and so without a port of their own: the ISO key of
// European keyboards (left of Z or Y: "<>" on German ones, a backslash on British ones)
// and the Japanese and Korean keys. Their ports come after all the named ones, so the
// named keys keep their indexes.
struct OwnKeyName {
  SDL_Scancode code;
  const char* name;
};
constexpr OwnKeyName kOwnKeyNames[] = {
    {SDL_SCANCODE_NONUSBACKSLASH, "Non-US Backslash"},
    {SDL_SCANCODE_INTERNATIONAL1, "International 1"}, {SDL_SCANCODE_INTERNATIONAL2, "International 2"},
    {SDL_SCANCODE_INTERNATIONAL3, "International 3"}, {SDL_SCANCODE_INTERNATIONAL4, "International 4"},
    {SDL_SCANCODE_INTERNATIONAL5, "International 5"}, {SDL_SCANCODE_INTERNATIONAL6, "International 6"},
    {SDL_SCANCODE_INTERNATIONAL7, "International 7"}, {SDL_SCANCODE_INTERNATIONAL8, "International 8"},
    {SDL_SCANCODE_INTERNATIONAL9, "International 9"},
    {SDL_SCANCODE_LANG1, "Lang 1"}, {SDL_SCANCODE_LANG2, "Lang 2"}, {SDL_SCANCODE_LANG3, "Lang 3"},
    {SDL_SCANCODE_LANG4, "Lang 4"}, {SDL_SCANCODE_LANG5, "Lang 5"}, {SDL_SCANCODE_LANG6, "Lang 6"},
    {SDL_SCANCODE_LANG7, "Lang 7"}, {SDL_SCANCODE_LANG8, "Lang 8"}, {SDL_SCANCODE_LANG9, "Lang 9"},
};

// SDL gives an empty string, not null, for a scancode without a name, so the first character has
// to be tested too.
bool sdlNames(SDL_Scancode code) {
  const char* name = SDL_GetScancodeName(code);
  return name != nullptr && name[0] != '\0';
}

std::string guidText(SDL_Joystick* joystick) {
  // A GUID is 16 bytes, written as 32 hex digits plus the terminator.
  char text[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), text, sizeof text);
  return text;
}

}  // namespace

// Names and scancodes grow in step, so entry i of both describes port i. The vector is appended to
// and not cleared: pass an empty one, or the indexes no longer match.
std::vector<std::string> keyboardPortNames(std::vector<int32_t>* scancodes) {
  std::vector<std::string> names;
  for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
    if (!sdlNames(static_cast<SDL_Scancode>(code))) continue;
    // The port is the number of named keys so far, not the scancode; the two part as soon as an
    // unnamed code is skipped. kMenu2Port and kReturn2Port are such positions, so they depend on
    // which codes SDL names before them.
    const size_t port = names.size();
    names.emplace_back(port == kMenu2Port    ? "Menu 2"
                       : port == kReturn2Port ? "Return 2"
                                              : SDL_GetScancodeName(static_cast<SDL_Scancode>(code)));
    if (scancodes) scancodes->push_back(code);
  }
  for (const OwnKeyName& key : kOwnKeyNames) {
    if (sdlNames(key.code)) continue;  // a later SDL that names it gave it its place above
    names.emplace_back(key.name);
    if (scancodes) scancodes->push_back(key.code);
  }
  return names;
}

// The order is fixed by the translation's port numbers: buttons at 0 to 4, position at 5 and 6,
// motion at 7 and 8, wheel at 9 and 10.
std::vector<std::string> mousePortNames() {
  return {"Left Click", "Middle Click", "Right Click", "Extra 1", "Extra 2", "X",
          "Y",          "X Motion",     "Y Motion",    "Wheel X", "Wheel Y"};
}

// Six Latest ports come first, then six for each of ten fingers: 6 + 60 = kTouchPortCount. Finger
// f starts at port 6 * f, so "Finger 2 Press" is port 12 and "Finger 2 X" is port 13.
std::vector<std::string> touchPortNames() {
  static const char* const words[] = {"Press", "X", "Y", "X Motion", "Y Motion", "Pressure"};
  std::vector<std::string> names;
  names.reserve(kTouchPortCount);
  for (const char* word : words) names.push_back(std::string("Latest ") + word);
  for (int finger = 1; finger <= 10; ++finger)
    for (const char* word : words) names.push_back("Finger " + std::to_string(finger) + " " + word);
  return names;
}

// The first 21 names follow SDL's controller button numbers and the last six its axis numbers, so
// a button's number is its port and an axis sits at kControllerButtonCount plus its number.
std::vector<std::string> controllerPortNames() {
  return {"A",        "B",          "X",           "Y",          "Back",        "Guide",
          "Start",    "L Stick Press", "R Stick Press", "L Shoulder", "R Shoulder", "D-Pad Up",
          "D-Pad Down", "D-Pad Left", "D-Pad Right", "Extra",      "Paddle 1",    "Paddle 2",
          "Paddle 3", "Paddle 4",   "Touchpad Button", "L Stick X", "L Stick Y",  "R Stick X",
          "R Stick Y", "L Trigger", "R Trigger"};
}

// Each hat takes two ports after the axes, and the A numbers run on through them. With 10 buttons,
// 4 axes and 1 hat, S1 to S10 are ports 0 to 9, A1 to A4 are 10 to 13, and the hat is A5 and A6 at
// 14 and 15.
std::vector<std::string> joystickPortNames(int buttons, int axes, int hats) {
  std::vector<std::string> names;
  for (int b = 1; b <= buttons; ++b) names.push_back("S" + std::to_string(b));
  for (int a = 1; a <= axes + 2 * hats; ++a) names.push_back("A" + std::to_string(a));
  return names;
}

// SDL's unknown and game controller types both end in the default; the second can occur here when
// a device has no controller mapping and is opened as a plain joystick.
int32_t joystickKind(SDL_JoystickType type) {
  switch (type) {
    case SDL_JOYSTICK_TYPE_WHEEL: return INPUT_WHEEL;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return INPUT_ARCADE_STICK;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return INPUT_FLIGHT_STICK;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return INPUT_DANCE_PAD;
    case SDL_JOYSTICK_TYPE_GUITAR: return INPUT_GUITAR;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return INPUT_DRUM_KIT;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return INPUT_ARCADE_PAD;
    case SDL_JOYSTICK_TYPE_THROTTLE: return INPUT_THROTTLE;
    default: return INPUT_OTHER;
  }
}

// Covers the same types as joystickKind, so a type added to one belongs in the other as well.
const char* joystickTypeWord(SDL_JoystickType type) {
  switch (type) {
    case SDL_JOYSTICK_TYPE_WHEEL: return "Wheel";
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return "Arcade Stick";
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return "Flight Stick";
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return "Dance Pad";
    case SDL_JOYSTICK_TYPE_GUITAR: return "Guitar";
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return "Drum Kit";
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return "Arcade Pad";
    case SDL_JOYSTICK_TYPE_THROTTLE: return "Throttle";
    default: return "Joystick";
  }
}

// SDL reports a coarse band and no percentage, so each band is given one fixed level.
double batteryLevelFor(int powerLevel) {
  switch (powerLevel) {
    case SDL_JOYSTICK_POWER_EMPTY: return 0.05;
    case SDL_JOYSTICK_POWER_LOW: return 0.2;
    case SDL_JOYSTICK_POWER_MEDIUM: return 0.5;
    case SDL_JOYSTICK_POWER_FULL: return 0.8;
    case SDL_JOYSTICK_POWER_MAX: return 1.0;
    default: return -1.0;  // wired, or no level known
  }
}

void createBuiltinInputSources() {
  systemSourceId = addInputSource(INPUT_SYSTEM, "System", "System", {"Exit"}, false, -1.0, 0);
  std::vector<int32_t> scancodes;
  const std::vector<std::string> keys = keyboardPortNames(&scancodes);
  keyboardPorts.clear();
  // Inverts the port-to-scancode list, since key events arrive with a scancode. A code that got no
  // port stays out of the map, and its key events are dropped.
  for (size_t port = 0; port < scancodes.size(); ++port) keyboardPorts[scancodes[port]] = static_cast<int32_t>(port);
  keyboardSourceId = addInputSource(INPUT_KEYBOARD, "Keyboard", "Keyboard", keys, false, -1.0, 0);
  mouseSourceId = addInputSource(INPUT_MOUSE, "Mouse", "Mouse", mousePortNames(), false, -1.0, 0);
  // A touch device that SDL does not list yet is added by its first finger event instead.
  for (int k = 0; k < SDL_GetNumTouchDevices(); ++k) addTouchSource(SDL_GetTouchDevice(k), 0);
}

// Safe to call for every finger event: a known id returns its entry without adding a source. The
// reference stays valid while other devices are added, because map insertions do not move entries.
TouchDevice& addTouchSource(int64_t touchId, uint32_t time) {
  auto found = touchDevices.find(touchId);
  if (found != touchDevices.end()) return found->second;
  // The first device is plain "Touch"; the second, with one entry in the table, becomes "Touch 2".
  const std::string name = touchDevices.empty() ? "Touch" : "Touch " + std::to_string(touchDevices.size() + 1);
  TouchDevice device;
  device.sourceId = addInputSource(INPUT_TOUCH, name, "T" + std::to_string(touchId), touchPortNames(), false, -1.0, time);
  return touchDevices.emplace(touchId, std::move(device)).first->second;
}

// The index is a place in SDL's current device list and can shift as devices come and go. The
// functions called here turn it into the instance id, which stays with the device while it is
// connected.
void openInputDevice(uint32_t time, int deviceIndex) {
  if (SDL_IsGameController(deviceIndex))
    addGameControllerSource(time, deviceIndex);
  else
    addJoystickSource(time, deviceIndex);
}

// A joystick present at start-up arrives twice: SDL queues its arrival and the start-up
// posts the open-device command too. SDL hands back the same device with one more
// reference; the extra reference is dropped and the device keeps its one source, so no
// source is left without a device behind it.
void addGameControllerSource(uint32_t time, int deviceIndex) {
  SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
  if (controller == nullptr) return;
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
  const int32_t instance = SDL_JoystickInstanceID(joystick);
  if (inputDevices.count(instance)) {
    SDL_GameControllerClose(controller);
    return;
  }
  InputDevice device;
  // This handle belongs to the controller: SDL_GameControllerGetJoystick adds no reference, so it
  // is not closed on its own.
  device.joystick = joystick;
  device.controller = controller;
  // Controllers share one fixed layout, whatever buttons the hardware has; the joystick path asks
  // the device for its counts.
  device.buttonCount = kControllerButtonCount;
  // Not read for controllers, because hat events are translated for plain joysticks only.
  device.hatBase = 0;
  device.portCount = kControllerPortCount;
  const char* sdlName = SDL_JoystickName(joystick);
  const std::string name = sdlName ? sdlName : "Nameless ";
  device.sourceId = addInputSource(INPUT_GAMEPAD, name, guidText(joystick), controllerPortNames(),
                                   SDL_GameControllerHasRumble(controller) != SDL_FALSE,
                                   batteryLevelFor(SDL_JoystickCurrentPowerLevel(joystick)), time);
  inputDevices[instance] = device;
  printLine("Controller added (index " + std::to_string(deviceIndex) + ", instance " + std::to_string(instance) + ")");
}

void addJoystickSource(uint32_t time, int deviceIndex) {
  SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
  if (joystick == nullptr) return;
  const int32_t instance = SDL_JoystickInstanceID(joystick);
  if (inputDevices.count(instance)) {
    SDL_JoystickClose(joystick);
    return;
  }
  const SDL_JoystickType type = SDL_JoystickGetType(joystick);
  const char* sdlName = SDL_JoystickName(joystick);
  const std::string name = sdlName ? std::string(sdlName) : std::string("Nameless ") + joystickTypeWord(type);
  // SDL returns a negative count on failure; taken as 0, it leaves that port range empty and keeps
  // the sums below correct.
  const int buttons = std::max(SDL_JoystickNumButtons(joystick), 0);
  const int axes = std::max(SDL_JoystickNumAxes(joystick), 0);
  const int hats = std::max(SDL_JoystickNumHats(joystick), 0);
  InputDevice device;
  device.joystick = joystick;
  device.buttonCount = buttons;
  // Must agree with the order in joystickPortNames: buttons, axes, then two ports per hat. 10
  // buttons, 4 axes and 1 hat give a hatBase of 14 and a portCount of 16.
  device.hatBase = buttons + axes;
  device.portCount = buttons + axes + 2 * hats;
  device.sourceId = addInputSource(joystickKind(type), name, guidText(joystick), joystickPortNames(buttons, axes, hats),
                                   SDL_JoystickHasRumble(joystick) != SDL_FALSE,
                                   batteryLevelFor(SDL_JoystickCurrentPowerLevel(joystick)), time);
  inputDevices[instance] = device;
  printLine("Joy device added (index " + std::to_string(deviceIndex) + ", instance " + std::to_string(instance) + ")");
}

namespace {
// A controller's record holds both handles, so the controller is tested first; closing its
// joystick as well would drop a reference that was not taken.
void closeDevice(const InputDevice& device) {
  if (device.controller)
    SDL_GameControllerClose(device.controller);
  else if (device.joystick)
    SDL_JoystickClose(device.joystick);
}
}  // namespace

// Takes the instance id, not a device index. An id that is not in the table is ignored.
void removeInputDevice(int32_t instanceId, uint32_t time) {
  auto found = inputDevices.find(instanceId);
  if (found == inputDevices.end()) return;
  // The source id is read and the handle closed before the erase, which destroys the record that
  // found points to.
  queueSourceRemoval(found->second.sourceId, time);
  closeDevice(found->second);
  inputDevices.erase(found);
  printLine("Joystick removed (instance " + std::to_string(instanceId) + ")");
}

void updateDeviceBattery(int32_t instanceId, int powerLevel) {
  auto found = inputDevices.find(instanceId);
  if (found == inputDevices.end()) return;
  const double level = batteryLevelFor(powerLevel);
  // The game thread changes inputSources under hotplugMutex only, so holding it keeps
  // the source alive while its level is stored.
  std::lock_guard lock(hotplugMutex);
  // The source may already be gone from the list, and then the level is dropped. The source's own
  // mutex is taken inside hotplugMutex; code that needs both must keep this order to avoid a
  // deadlock.
  if (InputSource* source = findInputSource(static_cast<uint32_t>(found->second.sourceId))) {
    std::lock_guard sourceLock(source->mutex);
    source->batteryLevel = level;
  }
}

// The table is keyed by instance id but the caller has a source id, so the devices are searched
// one by one. A source without an opened device, such as the keyboard, does nothing.
void rumbleInputDevice(int32_t sourceId, double strength, uint32_t milliseconds) {
  for (const auto& [instance, device] : inputDevices) {
    if (device.sourceId != sourceId) continue;
    const double clamped = strength > 0.0 ? std::min(strength, 1.0) : 0.0;  // NaN too
    // Scales to SDL's 16-bit range and cuts off the fraction: 0.5 becomes 32767. Both motors get
    // the same power.
    const auto power = static_cast<uint16_t>(clamped * 65535.0);
    if (device.controller)
      SDL_GameControllerRumble(device.controller, power, power, milliseconds);
    else
      SDL_JoystickRumble(device.joystick, power, power, milliseconds);
    return;
  }
}

// Closes the handles without queueing source removals, unlike removeInputDevice.
void closeInputDevices() {
  for (const auto& entry : inputDevices) closeDevice(entry.second);
  inputDevices.clear();
}

// Clearing inputDevices here drops the records without closing their handles, so devices still
// open at this point could no longer be closed through the table.
void forgetInputDevices() {
  inputDevices.clear();
  touchDevices.clear();
  keyboardPorts.clear();
  systemSourceId = keyboardSourceId = mouseSourceId = -1;
}

}  // namespace qv
