#pragma once
// Players and the game's own named ports. A game defines its button ports (jump, fire)
// and axis ports (steer, aim) once; every player holds one state per port, which the
// per-step evaluation drives through the mappings and scripts read. Game thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

inline constexpr int kMaxPlayers = 16;

struct ButtonPortState {
  bool combined = false;  // held as mappings and virtual input make it, before any transform
  bool wasHeld = false;
  bool isHeld = false;
  bool wasPressed = false;
  bool wasReleased = false;
  bool heldAfterStep = false;  // isHeld as the last step's input work left it
  int32_t lastSourceId = 0;
  int32_t lastSourcePort = -1;
  std::vector<uint32_t> mappingIds;
};

struct AxisPortState {
  double combined = 0;  // as mappings and virtual input make it, unclamped, before any transform
  double previous = 0;
  double current = 0;
  bool changed = false;
  double currentAfterStep = 0;  // current as the last step's input work left it
  int32_t lastSourceId = 0;
  int32_t lastSourcePort = -1;
  std::vector<uint32_t> mappingIds;
};

struct VirtualButtonInput {
  uint32_t port = 0;
  bool value = false;
  bool relative = false;
};

struct VirtualAxisInput {
  uint32_t port = 0;
  double value = 0;
  bool relative = false;
};

struct Player {
  std::vector<ButtonPortState> buttons;
  std::vector<AxisPortState> axes;
  std::vector<VirtualButtonInput> virtualButtons;
  std::vector<VirtualAxisInput> virtualAxes;
  std::vector<std::string> receivedData;  // nothing fills it yet
};

extern std::vector<Player> players;
extern uint8_t playerCount;

// True while a step's input work runs. Between steps (a script giving a port to another
// player, a player count that moves ports) a port's held state and value change at once,
// but its edges (wasPressed, wasReleased, changed) wait for the next step, which finds
// them against what the last step's input work left: a game reading its ports at any
// point of its update sees each edge once, for one whole step.
extern bool inputWorkRunning;

// The game's ports: name -> 0-based index, their counts, and the transform bound to each
// port (0 = none).
extern std::map<std::string, int32_t> buttonPorts, axisPorts;
extern uint32_t buttonPortCount, axisPortCount;
extern std::vector<uint32_t> buttonTransformIds, axisTransformIds;
extern bool portsDefined;

struct FoundPort {
  bool exists = false;
  bool isButton = false;
  uint32_t index = 0;
};
// The name among the button ports, then the axis ports.
FoundPort findPort(const std::string& name);
const ButtonPortState* findButtonState(const std::string& name, uint8_t player);
const AxisPortState* findAxisState(const std::string& name, uint8_t player);

// Defines the game's ports once; a repeated name (within or across the lists) defines
// nothing, now or later. False when nothing was defined.
bool defineInputPorts(const std::vector<std::string>& buttonNames, const std::vector<std::string>& axisNames);

// The number of players, from the low 8 bits of n; 0 and above 16 change nothing.
// Players beyond the new count go, and source ports assigned to them drive player 0.
void setPlayerCount(int64_t n);

// The input that last drove a game port of a player: (source id, source port), or
// (0, -1) when none did or the player does not exist.
struct LastInput {
  int32_t sourceId = 0;
  int32_t sourcePort = -1;
};
LastInput findLastInputUsed(const std::string& portName, uint8_t player);

// Forgets the ports and players (back to one player without ports). Tests and exit.
void resetPlayers();

}  // namespace qv
