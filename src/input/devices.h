#pragma once
// The main thread's side of the input sources: the built-in sources, the keyboard's
// scancode-to-port table, the touch devices with their finger slots, and the opened
// controllers and joysticks. Everything here is used by the main thread only (the
// tables are filled before the first event is read), except the port-name builders.

#include <SDL_gamecontroller.h>
#include <SDL_joystick.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

struct InputDevice {
  int32_t sourceId = -1;
  SDL_Joystick* joystick = nullptr;
  SDL_GameController* controller = nullptr;  // null for a plain joystick
  int32_t buttonCount = 0;
  int32_t hatBase = 0;
  int32_t portCount = 0;
};

struct TouchDevice {
  int32_t sourceId = -1;
  std::map<int64_t, uint8_t> fingers;  // SDL finger id -> slot
  std::map<uint8_t, int64_t> slots;    // slot -> SDL finger id
  uint8_t fingersDown = 0;
  uint8_t latestSlot = 0;
};

extern std::map<int32_t, InputDevice> inputDevices;  // by SDL joystick instance id
extern std::map<int64_t, TouchDevice> touchDevices;  // by SDL touch id
extern std::map<int32_t, int32_t> keyboardPorts;     // SDL scancode -> Keyboard port
extern int32_t systemSourceId, keyboardSourceId, mouseSourceId;

inline constexpr int kTouchPortCount = 66;
inline constexpr int kControllerButtonCount = 21;
inline constexpr int kControllerPortCount = 27;

// Port names, in port order. The keyboard's also fills `scancodes` (port -> scancode).
std::vector<std::string> keyboardPortNames(std::vector<int32_t>* scancodes = nullptr);
std::vector<std::string> mousePortNames();
std::vector<std::string> touchPortNames();
std::vector<std::string> controllerPortNames();
std::vector<std::string> joystickPortNames(int buttons, int axes, int hats);

// SDL's joystick type as a source kind, and the word a nameless one is called by.
int32_t joystickKind(SDL_JoystickType type);
const char* joystickTypeWord(SDL_JoystickType type);
// SDL's power level as a battery level: 0..1, or -1 when there is none to report.
double batteryLevelFor(int powerLevel);

void createBuiltinInputSources();
TouchDevice& addTouchSource(int64_t touchId, uint32_t time);
void openInputDevice(uint32_t time, int deviceIndex);
void addGameControllerSource(uint32_t time, int deviceIndex);
void addJoystickSource(uint32_t time, int deviceIndex);
void removeInputDevice(int32_t instanceId, uint32_t time);
void updateDeviceBattery(int32_t instanceId, int powerLevel);
// Rumbles the device behind a source; strength 0..1 and duration in milliseconds
// arrive clamped.
void rumbleInputDevice(int32_t sourceId, double strength, uint32_t milliseconds);
void closeInputDevices();
// Forgets the main thread's tables (after closeInputDevices, or in tests).
void forgetInputDevices();

}  // namespace qv
