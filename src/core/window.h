#pragma once
// The window and the commands carried out on it. All of this runs on the main thread
// (SDL wants its window there), except watchWindowSize, which runs wherever SDL queues
// an event.

#include <SDL_events.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/display_settings.h"
#include "core/window_record.h"

namespace qv {

// Clamps `settings` in place and creates the window hidden. Null after logging "OOM" or
// the video error (logVideoError).
WindowRecord* createWindow(DisplaySettings& settings);

// Logs the ERROR for SDL video failing to start or to make the window: "SDL Error: " and
// SDL's text, after "No display could be opened" and the display asked for (DISPLAY)
// when SDL found no screen to show a window on.
void logVideoError();

// The name printed for SDL's window system (SDL_SYSWM_TYPE).
std::string windowSystemName(int windowSystem);

// The event filter: a size change is stored in resizedSize and the record's height and
// dropped from the queue (returns 0); every other event is kept (returns 1).
int watchWindowSize(void* userdata, SDL_Event* event);

// Full screen and windowed mode; a failed switch logs "Full screen toggle failed" and
// leaves the state as it was.
void applyFullScreen(bool on);

// Mouse grab is relative mouse mode, held only while the engine's window is in front
// (has the keyboard focus); refreshMouseGrab re-checks that on every window event.
void applyMouseGrab(bool on);
void refreshMouseGrab();
// The grab as wanted, corrected by what SDL reports.
bool mouseGrabWanted();
// The engine's window is the one in front.
bool windowInFront();

// The engine reads keys, never text: SDL's text input, which SDL turns on with its video,
// is switched off, so an input method (IBus and the like) never takes a key the game is
// waiting for. Called once the window exists and on every window event, where SDL hands
// the keyboard's focus and an input method its own.
void keepTextInputOff();

}  // namespace qv
