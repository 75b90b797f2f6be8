/*
 * Keeps one merged set of window requests behind a mutex. The request functions overwrite or fold
 * into it, postWindowRequests announces it with a single event, and the main thread passes what
 * takeWindowRequests returns to applyWindowRequests. The posted flag links both sides: set before
 * the push, cleared by the take or a failed push.
 */
#include "core/window_requests.h"

#include <mutex>

#include "core/user_events.h"
#include "core/window.h"
#include "core/window_record.h"

namespace qv {
namespace {

struct WindowRequestState {
  // Guards both members; held only to change or take them, never around SDL or a window call.
  std::mutex mutex;
  WindowRequests waiting;
  // USER_EVENT_WINDOW_REQUESTS is in SDL's queue and the main thread has not taken it.
  bool posted = false;
};

WindowRequestState& requestState() {
  static WindowRequestState state;
  return state;
}

}  // namespace

void requestCaption(std::string caption) {
  WindowRequestState& state = requestState();
  std::lock_guard lock(state.mutex);
  state.waiting.caption = std::move(caption);
}

void requestMouseGrab(bool on) {
  WindowRequestState& state = requestState();
  std::lock_guard lock(state.mutex);
  state.waiting.mouseGrab = on;
}

void requestFullScreen(bool on) {
  WindowRequestState& state = requestState();
  std::lock_guard lock(state.mutex);
  state.waiting.fullScreen = on ? FullScreenRequest::On : FullScreenRequest::Off;
}

void requestFullScreenToggle() {
  WindowRequestState& state = requestState();
  std::lock_guard lock(state.mutex);
  FullScreenRequest& wanted = state.waiting.fullScreen;
  // Folds the toggle into what waits, without needing the window's present state: On becomes Off,
  // and a second toggle makes it On again.
  switch (wanted) {
    case FullScreenRequest::None: wanted = FullScreenRequest::Toggle; break;
    case FullScreenRequest::Toggle: wanted = FullScreenRequest::None; break;
    case FullScreenRequest::On: wanted = FullScreenRequest::Off; break;
    case FullScreenRequest::Off: wanted = FullScreenRequest::On; break;
  }
}

bool postWindowRequests() {
  WindowRequestState& state = requestState();
  {
    std::lock_guard lock(state.mutex);
    if (state.posted || state.waiting.empty()) return true;
    // Set before the push: the main thread may take the requests before postUserEvent returns, and
    // setting it afterwards would undo that reset and block later posts.
    state.posted = true;
  }
  if (postUserEvent(USER_EVENT_WINDOW_REQUESTS)) return true;
  std::lock_guard lock(state.mutex);
  state.posted = false;
  return false;
}

WindowRequests takeWindowRequests() {
  WindowRequestState& state = requestState();
  std::lock_guard lock(state.mutex);
  WindowRequests taken = std::move(state.waiting);
  // A moved-from optional still holds a value, so without this reset the caption and grab would
  // count as waiting again.
  state.waiting = WindowRequests();
  state.posted = false;
  return taken;
}

void applyWindowRequests(const WindowRequests& requests) {
  switch (requests.fullScreen) {
    case FullScreenRequest::None: break;
    case FullScreenRequest::On: applyFullScreen(true); break;
    case FullScreenRequest::Off: applyFullScreen(false); break;
    case FullScreenRequest::Toggle:
      if (WindowRecord* record = windowRecord.load()) applyFullScreen(record->fullScreen.load() == 0);
      break;
  }
  // Tests that a request is present, not its value: a waiting false releases the grab.
  if (requests.mouseGrab) applyMouseGrab(*requests.mouseGrab);
  if (requests.caption) {
    WindowRecord* record = windowRecord.load();
    if (record && record->window) SDL_SetWindowTitle(record->window, requests.caption->c_str());
  }
}

}  // namespace qv
