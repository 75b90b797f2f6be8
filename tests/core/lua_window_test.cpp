#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/game_loop.h"
#include "core/lua_window.h"
#include "core/user_events.h"
#include "core/window_record.h"
#include "script/lua_test_state.h"

namespace {

class LuaWindowApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    if (qv::userEventType() == 0) {
      ASSERT_TRUE(qv::registerUserEventType());
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_TRUE(qv::registerWindowApi(lua.L));
  }
  void TearDown() override { qv::discardQueuedUserEvents(); }

  // The commands posted so far: code and, for titles, the text.
  std::vector<std::pair<int, std::string>> posted() {
    std::vector<std::pair<int, std::string>> out;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, qv::userEventType(), qv::userEventType()) == 1) {
      std::string text;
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

TEST_F(LuaWindowApi, CommandsPostedByScripts) {
  ASSERT_EQ(lua.run("grabMouse(true) grabMouse(nil) setFullScreen(1) setFullScreen(false) toggleFullScreen()"), "");
  std::vector<std::pair<int, std::string>> expected{{0, ""}, {1, ""}, {3, ""}, {4, ""}, {5, ""}};
  EXPECT_EQ(posted(), expected);
}

TEST_F(LuaWindowApi, CaptionsFromStringsAndNumbersOnly) {
  ASSERT_EQ(lua.run("setCaption('My game') setCaption(12) setCaption(2.5) setCaption({}) setCaption()"), "");
  std::vector<std::pair<int, std::string>> expected{{8, "My game"}, {8, "12"}, {8, "2.5"}, {8, ""}, {8, ""}};
  EXPECT_EQ(posted(), expected);
}

TEST_F(LuaWindowApi, IsFullScreenReadsTheWindowRecord) {
  EXPECT_EQ(lua.run("assert(isFullScreen() == false)"), "");  // no window yet
  qv::WindowRecord record;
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
  const Case cases[] = {{"setFramerate(30)", 1000.0 / 30}, {"setFramerate(0.1)", 1000.0 / 30},
                        {"setFramerate(2000)", 1000.0 / 30}, {"setFramerate('x')", 1000.0 / 30},
                        {"setFramerate('240')", 1000.0 / 240}, {"setFramerate()", 1000.0 / 240},
                        {"setFramerate(0/0)", 1000.0 / 240}};
  for (const Case& c : cases) {
    qv::frameClock.offset = 55;
    qv::frameClock.renderNext = false;
    ASSERT_EQ(lua.run(c.call), "") << c.call;
    EXPECT_DOUBLE_EQ(qv::frameClock.frameTime, c.frameTime) << c.call;
    EXPECT_EQ(qv::frameClock.offset, 0) << c.call;  // restarted in every case
    EXPECT_TRUE(qv::frameClock.renderNext) << c.call;
  }
  qv::frameClock.frameCounter = 0;
  EXPECT_EQ(lua.run("assert(getFrame() == 0 and math.type(getFrame()) == 'integer')"), "");
  qv::frameClock.frameCounter = 12345;
  EXPECT_EQ(lua.number("getFrame()"), 12345);
  qv::frameClock = saved;
}

}  // namespace
