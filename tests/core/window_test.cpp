#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>

#include "core/event_loop.h"
#include "core/user_events.h"
#include "core/window.h"
#include "core/window_requests.h"
#include "support/engine_run.h"
#include "support/log_capture.h"
#include "support/sdl_display.h"
#include "support/x11_client.h"

namespace {

// The event filter needs no window: it sees every event pushed into SDL's queue.
TEST(WindowSizeFilter, SizeChangesAreTakenOutOfTheQueue) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
  qv::WindowRecord record;
  record.height.store(480);
  qv::windowRecord.store(&record);
  SDL_SetEventFilter(qv::watchWindowSize, nullptr);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  SDL_Event size{};
  size.window.type = SDL_WINDOWEVENT;
  size.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  size.window.data1 = 1024;
  size.window.data2 = 600;
  SDL_Event moved = size;
  moved.window.event = SDL_WINDOWEVENT_MOVED;
  SDL_PushEvent(&size);
  SDL_PushEvent(&moved);

  EXPECT_EQ(qv::resizedSize.load(), qv::packWindowSize(1024, 600));
  EXPECT_EQ(record.height.load(), 600);
  SDL_Event queued[4];
  int count = SDL_PeepEvents(queued, 4, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(queued[0].window.event, SDL_WINDOWEVENT_MOVED);

  SDL_SetEventFilter(nullptr, nullptr);
  qv::windowRecord.store(nullptr);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// A switch that SDL refuses leaves the state as it was: the game is not told it is in
// full screen when it is not.
TEST(WindowFullScreen, AFailedSwitchKeepsTheState) {
  // Every switch fails only while SDL video is not started; in one test process an
  // earlier test may have left it started, and stopping it here would pull it from under
  // whoever holds it.
  if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "needs SDL video not started, so every switch fails";
  char notAWindow[1];
  qv::WindowRecord record;
  record.window = reinterpret_cast<SDL_Window*>(notAWindow);  // never touched without video
  qv::windowRecord.store(&record);
  qvtest::LogCapture log;

  qv::applyFullScreen(true);
  EXPECT_EQ(record.fullScreen.load(), 0);
  record.fullScreen.store(1);
  qv::applyFullScreen(false);
  EXPECT_EQ(record.fullScreen.load(), 1);
  EXPECT_EQ(record.shownAfterFullScreen, 1);

  const std::string text = log.text();
  EXPECT_NE(text.find("WARNING: Full screen toggle failed"), std::string::npos) << text;
  qv::windowRecord.store(nullptr);
}

class WindowOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::useSharedDisplay();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    if (qv::userEventType() == 0) {
      ASSERT_TRUE(qv::registerUserEventType());
    }
  }
  void TearDown() override {
    qv::discardQueuedUserEvents();
    if (record_) {
      qv::windowRecord.store(nullptr);
      SDL_DestroyWindow(record_->window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  qv::WindowRecord* open(qv::DisplaySettings settings) {
    record_.reset(qv::createWindow(settings));
    settings_ = settings;
    if (record_) qv::windowRecord.store(record_.get());
    return record_.get();
  }
  void handle(qv::UserEventCode code) {
    SDL_Event event{};
    event.user.type = qv::userEventType();
    event.user.code = code;
    qv::handleUserEvent(event);
  }

  std::unique_ptr<qv::WindowRecord> record_;
  qv::DisplaySettings settings_;
};

// Every window test starts SDL's video and stops it again, closing the display's only
// client. A server that resets when its last client leaves drops a client that connects
// during the reset, and SDL then says "x11 not available": under load one connection in
// five made right after the last one closed failed so. None may fail.
TEST(SharedDisplay, TakesAClientRightAfterItsLastClientLeft) {
  EXPECT_EQ(qvtest::failedReconnections(qvtest::sharedDisplay(), 40), 0);
  qvtest::useSharedDisplay();
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << "round " << round << ": " << SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

TEST_F(WindowOnDisplay, IsCreatedHiddenWithItsClampedSizes) {
  qv::DisplaySettings settings;
  settings.title = "Clamped";
  settings.gameWidth = 640, settings.gameHeight = 480;
  settings.minWidth = 100, settings.minHeight = 20;
  qvtest::LogCapture log;
  qv::WindowRecord* record = open(settings);
  ASSERT_NE(record, nullptr);

  int w, h;
  SDL_GetWindowSize(record->window, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  SDL_GetWindowMinimumSize(record->window, &w, &h);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 48);
  SDL_GetWindowMaximumSize(record->window, &w, &h);
  EXPECT_EQ(w, 7680);
  EXPECT_EQ(h, 4320);
  Uint32 flags = SDL_GetWindowFlags(record->window);
  EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
  EXPECT_TRUE(flags & SDL_WINDOW_VULKAN);
  EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_EQ(record->height.load(), 480);
  EXPECT_EQ(record->fullScreen.load(), 0);
  EXPECT_EQ(record->settings.minWidth, 192);  // the record keeps the clamped settings
  EXPECT_EQ(settings_.maxHeight, 4320);        // and so does the caller's copy

  SDL_version built;
  SDL_VERSION(&built);
  const std::string line = "Window created with SDL " + std::to_string(built.major) + "." +
                           std::to_string(built.minor) + "." + std::to_string(built.patch) + " for X-Windows\n";
  EXPECT_EQ(log.text(), line);
}

// SDL turns text input on with its video, and with it on an input method takes the keys
// first (the run under IBus is in the input engine-run tests). The engine has no text
// input: it is off once the window exists, and a window event (SDL's hand-over of the
// focus) switches it off again should anything have started it.
TEST_F(WindowOnDisplay, TextInputIsOffOnceTheWindowExists) {
  // On, as SDL's video starts it: a window an earlier test in the process made has
  // switched it off, and SDL keeps it so while video stays up.
  SDL_StartTextInput();
  ASSERT_TRUE(SDL_IsTextInputActive());
  ASSERT_NE(open({}), nullptr);
  EXPECT_FALSE(SDL_IsTextInputActive());
  for (SDL_WindowEventID seen : {SDL_WINDOWEVENT_SHOWN, SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_TAKE_FOCUS}) {
    SDL_StartTextInput();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event event{};
    event.window.type = SDL_WINDOWEVENT;
    event.window.event = seen;
    event.window.windowID = SDL_GetWindowID(record_->window);
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    qv::dispatchSdlEvent();
    EXPECT_FALSE(SDL_IsTextInputActive()) << "window event " << int(seen);
  }
}

TEST_F(WindowOnDisplay, TheTitleCommandRetitlesTheWindowOnTheServer) {
  qv::DisplaySettings settings;
  settings.title = "Before";
  ASSERT_NE(open(settings), nullptr);
  ASSERT_TRUE(qv::postWindowTitle("After the command"));
  SDL_Event event;
  ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, qv::userEventType(), qv::userEventType()), 1);
  qv::handleUserEvent(event);  // frees the text
  EXPECT_STREQ(SDL_GetWindowTitle(record_->window), "After the command");
  auto titles = qvtest::windowTitles(qvtest::sharedDisplay());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "After the command"), titles.end());
}

TEST_F(WindowOnDisplay, ShowAndHideCommands) {
  ASSERT_NE(open({}), nullptr);
  handle(qv::USER_EVENT_SHOW_WINDOW);
  EXPECT_TRUE(SDL_GetWindowFlags(record_->window) & SDL_WINDOW_SHOWN);
  handle(qv::USER_EVENT_HIDE_WINDOW);
  EXPECT_TRUE(SDL_GetWindowFlags(record_->window) & SDL_WINDOW_HIDDEN);
}

TEST_F(WindowOnDisplay, FullScreenCommands) {
  qv::DisplaySettings settings;
  settings.resizable = true;
  ASSERT_NE(open(settings), nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(record_->window) & SDL_WINDOW_RESIZABLE);
  qvtest::LogCapture log;

  handle(qv::USER_EVENT_FULL_SCREEN);
  EXPECT_EQ(record_->fullScreen.load(), 1);
  EXPECT_EQ(SDL_GetWindowFlags(record_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
  handle(qv::USER_EVENT_FULL_SCREEN);  // already there: nothing changes, nothing is said
  EXPECT_EQ(record_->fullScreen.load(), 1);
  handle(qv::USER_EVENT_TOGGLE_FULL_SCREEN);
  EXPECT_EQ(record_->fullScreen.load(), 0);
  EXPECT_FALSE(SDL_GetWindowFlags(record_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  handle(qv::USER_EVENT_WINDOWED);
  EXPECT_EQ(record_->fullScreen.load(), 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(WindowOnDisplay, CreatedInFullScreenItIsPlacedAgainOnlyTheFirstTimeItLeaves) {
  qv::DisplaySettings settings;
  settings.fullScreen = true;
  ASSERT_NE(open(settings), nullptr);
  EXPECT_EQ(record_->fullScreen.load(), 1);
  EXPECT_EQ(record_->shownAfterFullScreen, 0);
  EXPECT_EQ(record_->height.load(), 720);  // the display mode of the Xvfb screen

  handle(qv::USER_EVENT_WINDOWED);
  EXPECT_EQ(record_->fullScreen.load(), 0);
  EXPECT_EQ(record_->shownAfterFullScreen, 1);
  handle(qv::USER_EVENT_FULL_SCREEN);
  handle(qv::USER_EVENT_WINDOWED);
  EXPECT_EQ(record_->shownAfterFullScreen, 1);
}

// Merged requests are carried out as one: a toggle flips the state the window is in when
// it is carried out.
TEST_F(WindowOnDisplay, MergedRequestsAreCarriedOutTogether) {
  ASSERT_NE(open({}), nullptr);
  qv::takeWindowRequests();
  qv::requestCaption("First");
  qv::requestFullScreen(false);
  qv::requestCaption("Merged");
  qv::requestFullScreenToggle();
  qv::applyWindowRequests(qv::takeWindowRequests());
  EXPECT_STREQ(SDL_GetWindowTitle(record_->window), "Merged");
  EXPECT_EQ(record_->fullScreen.load(), 1);
  qv::requestFullScreenToggle();
  qv::applyWindowRequests(qv::takeWindowRequests());
  EXPECT_EQ(record_->fullScreen.load(), 0);
  EXPECT_STREQ(SDL_GetWindowTitle(record_->window), "Merged") << "no caption waited";
}

// Relative mouse mode is held only while the engine's window has the focus; a hidden
// window never has it.
TEST_F(WindowOnDisplay, AGrabWaitsUntilTheWindowIsInFront) {
  ASSERT_NE(open({}), nullptr);
  ASSERT_FALSE(qv::windowInFront());
  handle(qv::USER_EVENT_GRAB_MOUSE);
  EXPECT_TRUE(qv::mouseGrabWanted());
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  qv::refreshMouseGrab();
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  handle(qv::USER_EVENT_RELEASE_MOUSE);
  EXPECT_FALSE(qv::mouseGrabWanted());
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

}  // namespace
