#pragma once
// The main thread after start-up: it starts the game thread, then waits for SDL events
// and handles them one by one until the stop command arrives, then joins the game
// thread. Nothing here runs Lua.

#include <SDL_events.h>

#include "core/user_events.h"

namespace qv {

// Starts the game thread, runs the event loop and returns after the game thread has
// been joined.
void runMainThread();

// Waits for one SDL event and handles it. A failed wait does nothing.
void dispatchSdlEvent();

// Carries out one engine user event (a window command) and frees its payload.
void handleUserEvent(const SDL_Event& event);

// Set by runMainThread, cleared only by the stop command. Main thread only.
bool eventLoopRunning();

// The view that maps window pixels to game pixels for mouse and touch positions,
// replaced by the set-view command. Main thread only.
const MouseView& currentMouseView();

// Frees the payloads of engine user events still queued once the loop has ended; their
// commands are not carried out.
void discardQueuedUserEvents();

}  // namespace qv
