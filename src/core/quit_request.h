#pragma once
// The one way the game ends: the game loop stops after its current step, the mouse is
// released, the window hidden and the event loop stopped.

#include <atomic>
#include <cstdint>

namespace qv {

// Set while the game loop runs; goes from 1 to 0 once.
extern std::atomic<uint8_t> gameRunning;

// Clears gameRunning, then posts the release-mouse, hide-window and stop-event-loop
// commands in that order. Safe from any thread (endGame, the window's close, a fatal
// render failure).
void requestQuit();

}  // namespace qv
