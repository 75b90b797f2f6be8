#include "core/event_loop.h"

#include <SDL.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/game_loop.h"
#include "core/out_of_memory.h"
#include "core/input_plug.h"
#include "core/quit_request.h"
#include "core/script_stop_watch.h"
#include "core/window.h"
#include "core/window_record.h"
#include "core/window_requests.h"

namespace qv {
namespace {

// Main-thread state of the event loop.
struct EventLoopState {
  bool running = false;
  MouseView mouseView;
  // The changes made from the event being handled; queued together afterwards.
  std::vector<InputChange> eventInputChanges;
};

EventLoopState& loop() {
  static EventLoopState state;
  return state;
}

SDL_Window* engineWindow() {
  WindowRecord* record = windowRecord.load();
  return record ? record->window : nullptr;
}

bool fromTouchDevice(uint32_t which) { return which == SDL_TOUCH_MOUSEID; }

void freePayload(const SDL_Event& event) {
  if (event.user.code == USER_EVENT_SET_TITLE) delete takeTitlePayload(event);
  if (event.user.code == USER_EVENT_SET_VIEW) delete takeViewPayload(event);
}

}  // namespace

bool eventLoopRunning() { return loop().running; }

const MouseView& currentMouseView() { return loop().mouseView; }

void handleUserEvent(const SDL_Event& event) {
  SDL_Window* window = engineWindow();
  switch (event.user.code) {
    case USER_EVENT_GRAB_MOUSE: applyMouseGrab(true); break;
    case USER_EVENT_RELEASE_MOUSE: applyMouseGrab(false); break;
    case USER_EVENT_FULL_SCREEN: applyFullScreen(true); break;
    case USER_EVENT_WINDOWED: applyFullScreen(false); break;
    case USER_EVENT_TOGGLE_FULL_SCREEN:
      if (WindowRecord* record = windowRecord.load()) applyFullScreen(record->fullScreen.load() == 0);
      break;
    case USER_EVENT_SHOW_WINDOW:
      if (window) SDL_ShowWindow(window);
      break;
    case USER_EVENT_HIDE_WINDOW:
      if (window) SDL_HideWindow(window);
      break;
    case USER_EVENT_SET_TITLE:
      if (std::string* title = takeTitlePayload(event)) {
        if (window) SDL_SetWindowTitle(window, title->c_str());
        delete title;
      }
      break;
    case USER_EVENT_SET_VIEW:
      if (MouseView* view = takeViewPayload(event)) {
        loop().mouseView = *view;
        delete view;
      }
      break;
    case USER_EVENT_OPEN_DEVICE:
      if (inputPlug().openDevice) inputPlug().openDevice(deviceIndexPayload(event));
      break;
    case USER_EVENT_STOP_EVENT_LOOP: loop().running = false; break;
    case USER_EVENT_RUMBLE:
      if (inputPlug().rumble) inputPlug().rumble(rumblePayload(event));
      break;
    case USER_EVENT_WINDOW_REQUESTS: applyWindowRequests(takeWindowRequests()); break;
    default: break;  // 2 and anything above 13 mean nothing
  }
}

void dispatchSdlEvent() {
  SDL_Event event;
  if (SDL_WaitEvent(&event) != 1) return;
  EventLoopState& state = loop();

  if (isUserEvent(event)) {
    handleUserEvent(event);
    return;
  }
  // A press may be the click that brings the window to the front: the grab is settled
  // before the press is read.
  if (event.type == SDL_MOUSEBUTTONDOWN && !fromTouchDevice(event.button.which)) refreshMouseGrab();

  if (inputPlug().translateEvent) inputPlug().translateEvent(event, state.eventInputChanges);

  switch (event.type) {
    case SDL_QUIT:
      noteWindowClosed();
      requestQuit();
      break;
    // A size change never gets here: the event filter takes it out of the queue.
    case SDL_WINDOWEVENT:
      refreshMouseGrab();
      keepTextInputOff();
      break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT: SDL_free(event.drop.file); break;
    default: break;
  }

  if (!state.eventInputChanges.empty()) {
    queueInputChanges(state.eventInputChanges);
    state.eventInputChanges.clear();
  }
}

void discardQueuedUserEvents() {
  uint32_t type = userEventType();
  if (type == 0) return;
  SDL_Event events[16];
  int count;
  while ((count = SDL_PeepEvents(events, 16, SDL_GETEVENT, type, type)) > 0)
    for (int i = 0; i < count; ++i) freePayload(events[i]);
}

void runMainThread() {
  startScriptStopWatch();
  std::thread gameThread(gameThreadMain);

  if (inputPlug().openBuiltInSources) inputPlug().openBuiltInSources();

  // A stop signal during start-up asked for the quit before SDL's queue could carry the
  // stop command: the loop does not start, and the game thread ends before its first step.
  loop().running = gameRunning.load() != 0;
  while (loop().running) {
    try {
      dispatchSdlEvent();
    } catch (const std::bad_alloc&) {
      // The event is lost, not the game: its input changes go with it.
      loop().eventInputChanges.clear();
      logOutOfMemory("handling an event");
    }
  }

  if (inputPlug().closeDevices) inputPlug().closeDevices();
  gameThread.join();
  // The game thread may have posted until it ended; nobody will carry those out now.
  discardQueuedUserEvents();
}

}  // namespace qv
