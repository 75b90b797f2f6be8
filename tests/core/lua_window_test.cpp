/*
 * Runs short Lua scripts against the window functions and checks what they leave on the C++ side:
 * merged window requests, the one event that announces them, the full-screen state and the frame
 * clock. A script call only records a request; postWindowRequests() queues the event, and
 * takeWindowRequests() hands over the merged result and empties the store. Each test gets its own
 * Lua state, but the requests, SDL's queue, the window record pointer and the clock are shared by
 * the whole process, so the fixture and the tests reset them.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/game_loop.h"
#include "core/lua_window.h"
#include "core/user_events.h"
#include "core/window_record.h"
#include "core/window_requests.h"
#include "script/lua_test_state.h"

namespace {

class LuaWindowApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    // The event type outlives a single test, so it is registered only while it still reads 0.
    if (qv::userEventType() == 0) {
      ASSERT_TRUE(qv::registerUserEventType());
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    qv::takeWindowRequests();
    ASSERT_TRUE(qv::registerWindowApi(lua.L));
  }
  void TearDown() override {
    qv::takeWindowRequests();
    qv::discardQueuedUserEvents();
  }

  // The commands posted so far: code and, for titles, the text.
  std::vector<std::pair<int, std::string>> posted() {
    std::vector<std::pair<int, std::string>> out;
    SDL_Event event;
    // Both ends of the range are the user event type, so other events stay queued. SDL_GETEVENT
    // removes what it returns: a second call of posted() sees only events queued since the first.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, qv::userEventType(), qv::userEventType()) == 1) {
      std::string text;
      // The title string belongs to whoever takes it, hence the delete. Events with another code
      // are listed with an empty text.
      if (std::string* title = qv::takeTitlePayload(event); title && event.user.code == qv::USER_EVENT_SET_TITLE) {
        text = *title;
        delete title;
      }
      out.emplace_back(event.user.code, text);
    }
    return out;
  }

  qvtest::LuaTestState lua;
};

// Requests wait merged until the main thread takes them: the last caption and grab, and
// the full-screen state the calls add up to (a toggle flips the state asked for before it,
// two toggles undo each other).
TEST_F(LuaWindowApi, RequestsWaitMergedToTheLastOfEachKind) {
  using FS = qv::FullScreenRequest;
  // An empty optional means that no call of that kind was made, which differs from a caption set
  // to "".
  struct Case {
    const char* calls;
    std::optional<std::string> caption;
    std::optional<bool> grab;
    FS fullScreen;
  };
  // Grab follows Lua truthiness, so nil is false and 1 is true. In the last row i ends at 1000:
  // the caption is "1000", 1000 % 2 == 0 grabs, and an even number of toggles cancels out.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, FS::None},
      {"grabMouse(true) grabMouse(nil)", std::nullopt, false, FS::None},
      {"grabMouse(false) grabMouse(1)", std::nullopt, true, FS::None},
      {"setFullScreen(1) setFullScreen(false)", std::nullopt, std::nullopt, FS::Off},
      {"setFullScreen(false) toggleFullScreen()", std::nullopt, std::nullopt, FS::On},
      {"toggleFullScreen()", std::nullopt, std::nullopt, FS::Toggle},
      {"toggleFullScreen() toggleFullScreen()", std::nullopt, std::nullopt, FS::None},
      {"toggleFullScreen() toggleFullScreen() toggleFullScreen()", std::nullopt, std::nullopt, FS::Toggle},
      {"setCaption('My game')", "My game", std::nullopt, FS::None},
      {"setCaption('x') setCaption(12)", "12", std::nullopt, FS::None},
      {"setCaption(2.5)", "2.5", std::nullopt, FS::None},
      {"setCaption('x') setCaption({})", "", std::nullopt, FS::None},
      {"setCaption('x') setCaption()", "", std::nullopt, FS::None},
      {"for i = 1, 1000 do setCaption(i) grabMouse(i % 2 == 0) toggleFullScreen() end", "1000", true, FS::None},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lua.run(c.calls), "") << c.calls;
    // Taking also clears, so no row sees the requests of the row before it.
    const qv::WindowRequests taken = qv::takeWindowRequests();
    EXPECT_EQ(taken.caption, c.caption) << c.calls;
    EXPECT_EQ(taken.mouseGrab, c.grab) << c.calls;
    EXPECT_EQ(taken.fullScreen, c.fullScreen) << c.calls;
  }
}

// However many requests wait, SDL's queue holds one event for them, and the next one is
// posted only after the main thread took the requests.
TEST_F(LuaWindowApi, WaitingRequestsTakeOneEventInTheQueue) {
  EXPECT_TRUE(qv::postWindowRequests());
  EXPECT_TRUE(posted().empty()) << "nothing waits";
  ASSERT_EQ(lua.run("for i = 1, 100000 do setFullScreen(i % 2 == 0) setCaption('c' .. i) grabMouse(true) end"), "");
  EXPECT_TRUE(qv::postWindowRequests());
  // This request arrives with the event already queued: it changes the caption but adds no second
  // event. Full screen stays On from the loop, whose last i, 100000, is even.
  ASSERT_EQ(lua.run("setCaption('later')"), "");
  EXPECT_TRUE(qv::postWindowRequests());
  const std::vector<std::pair<int, std::string>> one{{qv::USER_EVENT_WINDOW_REQUESTS, ""}};
  EXPECT_EQ(posted(), one);
  const qv::WindowRequests taken = qv::takeWindowRequests();
  EXPECT_EQ(taken.caption, "later");
  EXPECT_EQ(taken.fullScreen, qv::FullScreenRequest::On);
  EXPECT_TRUE(qv::postWindowRequests());
  EXPECT_TRUE(posted().empty()) << "all was taken";
  ASSERT_EQ(lua.run("grabMouse(false)"), "");
  EXPECT_TRUE(qv::postWindowRequests());
  EXPECT_EQ(posted(), one);
  EXPECT_EQ(qv::takeWindowRequests().mouseGrab, false);
}

TEST_F(LuaWindowApi, IsFullScreenReadsTheWindowRecord) {
  EXPECT_EQ(lua.run("assert(isFullScreen() == false)"), "");  // no window yet
  qv::WindowRecord record;
  // The shared pointer now refers to a local, so it must be cleared before the test returns. The
  // checks are EXPECTs, which carry on to that line even when they fail.
  qv::windowRecord.store(&record);
  record.fullScreen.store(1);
  EXPECT_EQ(lua.run("assert(isFullScreen() == true)"), "");
  record.fullScreen.store(0);
  EXPECT_EQ(lua.run("assert(isFullScreen() == false)"), "");
  qv::windowRecord.store(nullptr);
}

TEST_F(LuaWindowApi, FramerateAndFrame) {
  qv::FrameClock saved = qv::frameClock;
  struct Case {
    const char* call;
    double frameTime;
  };
  // Rows build on each other, as a refused rate keeps the frame time of the row before: 0.1, 2000
  // and 'x' leave 1000/30, while the numeric string '240' is accepted and then survives a missing
  // argument and NaN.
  const Case cases[] = {{"setFramerate(30)", 1000.0 / 30}, {"setFramerate(0.1)", 1000.0 / 30},
                        {"setFramerate(2000)", 1000.0 / 30}, {"setFramerate('x')", 1000.0 / 30},
                        {"setFramerate('240')", 1000.0 / 240}, {"setFramerate()", 1000.0 / 240},
                        {"setFramerate(0/0)", 1000.0 / 240}};
  for (const Case& c : cases) {
    // Both fields start away from their restarted values, so a refused rate must also be seen to
    // restart the clock.
    qv::frameClock.offset = 55;
    qv::frameClock.renderNext = false;
    ASSERT_EQ(lua.run(c.call), "") << c.call;
    EXPECT_DOUBLE_EQ(qv::frameClock.frameTime, c.frameTime) << c.call;
    EXPECT_EQ(qv::frameClock.offset, 0) << c.call;  // restarted in every case
    EXPECT_TRUE(qv::frameClock.renderNext) << c.call;
  }
  qv::frameClock.frameCounter = 0;
  // In Lua 0.0 == 0 holds, so only math.type tells an integer from a float.
  EXPECT_EQ(lua.run("assert(getFrame() == 0 and math.type(getFrame()) == 'integer')"), "");
  qv::frameClock.frameCounter = 12345;
  EXPECT_EQ(lua.number("getFrame()"), 12345);
  qv::frameClock = saved;
}

}  // namespace
