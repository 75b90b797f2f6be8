#pragma once
// Window requests as engine user events. The window belongs to the main thread, so any
// thread that wants something done to it posts a copy of one SDL event of the engine's
// own registered type, carrying a command code and, for some codes, a payload that the
// receiver frees. A command whose push fails is lost.

#include <SDL_events.h>

#include <cstdint>
#include <string>

namespace qv {

enum UserEventCode : int32_t {
  USER_EVENT_GRAB_MOUSE = 0,
  USER_EVENT_RELEASE_MOUSE = 1,
  // 2 is not used.
  USER_EVENT_FULL_SCREEN = 3,
  USER_EVENT_WINDOWED = 4,
  USER_EVENT_TOGGLE_FULL_SCREEN = 5,
  USER_EVENT_SHOW_WINDOW = 6,
  USER_EVENT_HIDE_WINDOW = 7,
  USER_EVENT_SET_TITLE = 8,     // data1: std::string* (the title)
  USER_EVENT_SET_VIEW = 9,      // data1: MouseView* (the view for mouse and touch mapping)
  USER_EVENT_OPEN_DEVICE = 10,  // data1: a joystick device index in its low 32 bits
  USER_EVENT_STOP_EVENT_LOOP = 11,
  // data1: an input source id (low 32 bits) and a duration in milliseconds (high 32);
  // data2: the strength, 0..65535. No heap payload.
  USER_EVENT_RUMBLE = 12,
  // Scripts' caption, grab and full-screen requests wait merged (core/window_requests.h).
  // No payload.
  USER_EVENT_WINDOW_REQUESTS = 13,
};

// Window pixels to game pixels, as the event loop uses it for mouse and touch positions.
// The renderer sends a new one whenever the game image moves in the window.
struct MouseView {
  uint32_t xOffset = 0;
  uint32_t yOffset = 0;
  uint32_t width = 1;
  uint32_t height = 1;
  double xScale = 1.0;
  double yScale = 1.0;
};
static_assert(sizeof(MouseView) == 32, "the view travels as one 32-byte block");

// Registers the engine's event type (once, during start-up). False when SDL has no type
// left: then no command could ever arrive, so the start cannot go on.
bool registerUserEventType();
// The registered type, or 0 before registration.
uint32_t userEventType();
bool isUserEvent(const SDL_Event& event);

// Posts a command without payload. False when it could not be pushed.
bool postUserEvent(UserEventCode code);
// The commands with a payload. A payload that cannot be pushed is freed here.
bool postWindowTitle(std::string title);
bool postMouseView(const MouseView& view);
bool postOpenDevice(int deviceIndex);
bool postRumble(int32_t sourceId, uint16_t strength, uint32_t milliseconds);

// Receiver's side: the payloads, each owned by the caller from here on.
std::string* takeTitlePayload(const SDL_Event& event);
MouseView* takeViewPayload(const SDL_Event& event);
int deviceIndexPayload(const SDL_Event& event);
struct RumbleRequest {
  int32_t sourceId = 0;
  uint16_t strength = 0;
  uint32_t milliseconds = 0;
};
RumbleRequest rumblePayload(const SDL_Event& event);

}  // namespace qv
