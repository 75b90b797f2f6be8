#pragma once
// Mappings lead one source port to one game port of the player that the source port is
// assigned to, with the properties that decide how the source value becomes the game
// port's state. Scripts and source removals never change them at once: they queue an
// update, which the game thread applies at the start of an evaluated step. Game thread
// only.

#include <cstdint>
#include <map>
#include <vector>

namespace qv {

struct ButtonPortState;

inline constexpr int32_t kIdleRepeat = INT32_MIN;

struct ButtonMapping {
  double cutoff = 0.5;  // pressed when the value is strictly greater
  bool isInverted = false;
  bool isToggle = false;
  bool canConcede = true;
  uint8_t repeatFrame = 0;
  int32_t nextRepeat = 0;
  bool active = false;
  uint32_t gamePort = 0;
  // The drain's mark: equal to the drain's current group number when this mapping has
  // changed its port within the time stamp being drained.
  uint64_t changedInGroup = 0;
};

struct AxisMapping {
  double origin = 0.0;
  double deadzone = 0.0;
  double scale = 1.0;
  bool isRelative = false;
  bool canConcede = true;
  uint8_t repeatFrame = 0;
  int32_t nextRepeat = kIdleRepeat;
  double value = 0.0;
  uint32_t gamePort = 0;
};

struct ButtonMappingConfig {
  int32_t gamePort = 0;
  double cutoff = 0.5;
  bool isInverted = false;
  bool isToggle = false;
  bool canConcede = true;
  uint8_t repeatFrame = 0;
};

struct AxisMappingConfig {
  int32_t gamePort = 0;
  double origin = 0.0;
  double deadzone = 0.0;
  double scale = 1.0;
  bool isRelative = false;
  bool canConcede = true;
  uint8_t repeatFrame = 0;
};

// Every mapping wanted for one source port.
struct PortMappingUpdate {
  int32_t sourcePort = 0;
  std::vector<ButtonMappingConfig> buttons;
  std::vector<AxisMappingConfig> axes;
};

struct SourceMappingUpdate {
  int32_t sourceId = 0;
  std::vector<PortMappingUpdate> ports;
};

extern std::map<uint32_t, ButtonMapping> buttonMappings;
extern std::map<uint32_t, AxisMapping> axisMappings;
extern uint32_t nextButtonMappingId, nextAxisMappingId;
extern std::vector<SourceMappingUpdate> mappingUpdateQueue;
// Set by every queued update and never cleared: it opens the start-up gate of the step.
extern bool mappingsChanged;

ButtonMapping& findOrCreateButtonMapping(uint32_t id);
AxisMapping& findOrCreateAxisMapping(uint32_t id);

// What an absolute conceding axis mapping of value x leaves its port at: x, unless one
// of the port's absolute mappings holds a value of larger magnitude (on a tie x stays).
double strongestAxisValue(const std::vector<uint32_t>& mappingIds, double x);

// Whether source value v presses the mapping: strictly above the cut-off, unless inverted.
inline bool pressedBy(const ButtonMapping& m, double v) { return (v > m.cutoff) != m.isInverted; }
// The mapped value of source value v: 0 inside the dead zone.
double mappedAxisValue(const AxisMapping& m, double v);

// Whether any of the button mappings holds its port (active, and no toggle).
bool anyHoldingMapping(const std::vector<uint32_t>& mappingIds);
// A port state's side of one of its mappings letting go: released, unless the mapping
// concedes and another of the port's mappings still holds it. True when combined fell.
bool letGoOfButton(ButtonPortState& s, bool canConcede);
// ... and of one taking hold. True when combined rose.
bool takeHoldOfButton(ButtonPortState& s);

// Wrapping step arithmetic for the repeat frames (the frame number is the low 32 bits
// of a 64-bit counter).
inline int32_t frameAfter(int32_t frame, int32_t steps) {
  return static_cast<int32_t>(static_cast<uint32_t>(frame) + static_cast<uint32_t>(steps));
}

void queueMappingUpdate(int32_t sourceId, const std::vector<PortMappingUpdate>& updates);
// Applies and empties the queue, then runs the pending transforms.
void applyMappingUpdates(int32_t frame);

// Forgets every mapping and queued update. Tests and exit.
void resetMappings();

}  // namespace qv
