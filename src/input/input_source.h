#pragma once
// Input sources: one per device that produces input (the System source, the keyboard,
// the mouse, each touch device, each controller and joystick), each with a fixed list of
// named ports holding the value the device last reported.
//
// Sources are made on the main thread but the game thread owns the table of sources: a
// new source travels through the hot-plug queue, stamped with the time it appeared, and
// joins at the first step whose time reaches that stamp; removals travel the same way.
//
// Lock order: hotplugMutex before a source's mutex. The game thread is the only writer
// of inputSources (under hotplugMutex) and reads it without the lock; the main thread
// reads it only under hotplugMutex.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct lua_State;

namespace qv {

enum InputSourceKind : int32_t {
  INPUT_SYSTEM = 0,
  INPUT_KEYBOARD = 1,
  INPUT_MOUSE = 2,
  INPUT_TOUCH = 3,
  INPUT_GAMEPAD = 4,
  INPUT_ARCADE_PAD = 5,
  INPUT_ARCADE_STICK = 6,
  INPUT_DANCE_PAD = 7,
  INPUT_DRUM_KIT = 8,
  INPUT_FLIGHT_STICK = 9,
  INPUT_GUITAR = 10,  // no Lua constant
  INPUT_THROTTLE = 11,
  INPUT_WHEEL = 12,
  INPUT_OTHER = 13,
  INPUT_NO_SOURCE = 14,  // what lookups answer for a missing source
};

// The mappings one source port feeds, each list in the order the mappings were made.
struct PortMappings {
  std::vector<uint32_t> buttonIds;
  std::vector<uint32_t> axisIds;
};

struct InputSource {
  bool hasRumble = false;
  int32_t kind = INPUT_OTHER;
  std::string name;
  std::string fullName;
  std::vector<double> portValues;            // game thread
  std::map<std::string, int32_t> portIndexByName;
  std::vector<uint8_t> portPlayer;           // game thread: the 0-based player per port
  std::map<uint32_t, PortMappings> portMappings;  // game thread, by source port
  std::mutex mutex;                          // guards batteryLevel
  double batteryLevel = -1.0;                // 0..1, or -1 when the device reports none
};

struct HotplugEntry {
  uint32_t time = 0;  // 0: at the next step
  int32_t sourceId = 0;
  InputSource* source = nullptr;  // null for a removal
};

extern std::mutex hotplugMutex;
// Guarded by hotplugMutex.
extern std::vector<HotplugEntry> hotplugQueue;
extern int32_t nextSourceId;
// By id compared unsigned; see the lock order above.
extern std::map<uint32_t, InputSource*> inputSources;

// The Lua state the input subsystem calls into outside a script's own call (the
// new-source function, transforms), and the new-source function's registry reference
// (0 = none). Game thread.
extern lua_State* inputLuaState;
extern int newSourceCallback;

// Whether SDL time stamp `a` is later than `b`. The millisecond counter wraps after 49
// days; the difference read as signed orders any two stamps less than 24 days apart.
inline bool stampAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Creates a source and queues it for the game thread at `time`; the new id, or -1 (after
// logging "OOM") when the record cannot be allocated. Any thread.
int32_t addInputSource(int32_t kind, const std::string& name, const std::string& fullName,
                       const std::vector<std::string>& portNames, bool hasRumble, double batteryLevel,
                       uint32_t time);
// Queues the removal of a source at `time` (the device is already gone). Any thread.
void queueSourceRemoval(int32_t sourceId, uint32_t time);

// Game thread, first in every step: the queued additions and removals due at stepTime,
// in queue order up to the first entry that is not due yet.
void applyInputHotplug(uint32_t stepTime, int32_t frame);

// Game thread lookups.
InputSource* findInputSource(uint32_t id);
std::vector<int32_t> listInputSourceIds();
// The first name, in name order, of the source's port with that index; "" when none.
std::string portNameOf(const InputSource& source, int64_t portIndex);
std::string getPortName(uint32_t sourceId, int64_t portIndex);

// Calls the new-source function with the id (protected; an error is a warning).
void offerSourceToScript(int32_t id);

// Frees every source, applied or still queued, and forgets the Lua references. Only
// when no other thread uses input (process exit, tests).
void destroyInputSources();

}  // namespace qv
