/*
 * Ends the game through a shared flag and posted events.
 */
#include "core/quit_request.h"

#include "core/user_events.h"

namespace qv {

std::atomic<uint8_t> gameRunning{1};

void requestQuit() {
  // The old value is ignored, so a repeated call posts again.
  gameRunning.exchange(0);
  postUserEvent(USER_EVENT_RELEASE_MOUSE);
  postUserEvent(USER_EVENT_HIDE_WINDOW);
  postUserEvent(USER_EVENT_STOP_EVENT_LOOP);
}

}  // namespace qv
