#pragma once
// The window requests scripts make (caption, mouse grab, full screen), merged before they
// travel. A switch to or from full screen costs the main thread a tenth of a second, and
// a script may ask a million times in one step: posted one by one, the requests would
// fill SDL's queue (drop the player's input and the window's close) and keep the event
// loop busy long after the game asked to end. So only the last request of each kind
// waits, and one event tells the main thread that requests wait: posted at the end of
// the step that made them, and only when the main thread has taken the last one.
// Everything else (the quit, the player's input) is never queued behind more than it.

#include <SDL_events.h>

#include <optional>
#include <string>

namespace qv {

// A full-screen request as it waits: a state, or a toggle of whatever the window is in
// when the request is carried out. Two toggles undo each other.
enum class FullScreenRequest { None, On, Off, Toggle };

struct WindowRequests {
  std::optional<std::string> caption;
  std::optional<bool> mouseGrab;
  FullScreenRequest fullScreen = FullScreenRequest::None;

  bool empty() const { return !caption && !mouseGrab && fullScreen == FullScreenRequest::None; }
};

// Any thread (scripts on the game thread, the boot chunk on the main thread).
void requestCaption(std::string caption);
void requestMouseGrab(bool on);
void requestFullScreen(bool on);
void requestFullScreenToggle();

// The end of a game step: posts USER_EVENT_WINDOW_REQUESTS when requests wait and no such
// event is in SDL's queue yet. False when the push failed (the requests keep waiting).
bool postWindowRequests();

// The main thread, on USER_EVENT_WINDOW_REQUESTS: everything that waits, taken out; the
// next request made after this is posted again.
WindowRequests takeWindowRequests();

// Carries out what `takeWindowRequests` gave, on the main thread: full screen first
// (it moves the window), then the grab, then the caption.
void applyWindowRequests(const WindowRequests& requests);

}  // namespace qv
