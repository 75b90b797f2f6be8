#pragma once
// Device input on its way from the main thread to the game thread: the event loop
// appends each event's changes at once, the game thread drains those whose time stamp
// its step has reached.

#include <cstdint>
#include <mutex>
#include <vector>

namespace qv {

struct InputChange {
  int32_t sourceId = 0;
  int32_t port = 0;
  double value = 0;  // buttons: 1.0 pressed, 0.0 released; axes and positions as measured
  uint32_t time = 0; // the SDL event's time stamp, in milliseconds
  // A wheel notch or a move (the motion ports of the mouse and of fingers): no event says
  // the wheel or the pointer stopped, so the port carries the value for the step that
  // applies it (a step's notches and moves add up) and goes back to 0 after.
  bool impulse = false;
};

// In arrival order. The main thread holds inputChangeMutex only while appending one
// event's changes; the game thread holds it for the whole drain of a step. Never nested
// with another lock.
extern std::mutex inputChangeMutex;
extern std::vector<InputChange> pendingInputChanges;

// Appends the changes of one event together, so the game thread never sees half of it.
void queueInputChanges(const std::vector<InputChange>& changes);

}  // namespace qv
