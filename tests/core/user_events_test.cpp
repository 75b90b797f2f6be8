#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/input_plug.h"
#include "core/user_events.h"

namespace {

class UserEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    if (qv::userEventType() == 0) {
      ASSERT_TRUE(qv::registerUserEventType());
    }
  }
  void SetUp() override { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }
  void TearDown() override { qv::discardQueuedUserEvents(); }

  static std::vector<SDL_Event> queued() {
    std::vector<SDL_Event> events(64);
    uint32_t type = qv::userEventType();
    int count = SDL_PeepEvents(events.data(), 64, SDL_GETEVENT, type, type);
    events.resize(count > 0 ? count : 0);
    return events;
  }
};

TEST_F(UserEvents, TheFirstRegisteredTypeIsSdlUserEvent) { EXPECT_EQ(qv::userEventType(), SDL_USEREVENT); }

TEST_F(UserEvents, CommandsArriveInOrderWithTheirCodes) {
  for (qv::UserEventCode code : {qv::USER_EVENT_RELEASE_MOUSE, qv::USER_EVENT_HIDE_WINDOW, qv::USER_EVENT_STOP_EVENT_LOOP})
    ASSERT_TRUE(qv::postUserEvent(code));
  std::vector<SDL_Event> events = queued();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].user.code, 1);
  EXPECT_EQ(events[1].user.code, 7);
  EXPECT_EQ(events[2].user.code, 11);
  for (const SDL_Event& event : events) {
    EXPECT_TRUE(qv::isUserEvent(event));
    EXPECT_EQ(event.user.data1, nullptr);
  }
}

TEST_F(UserEvents, PayloadsTravelWithTheirCommand) {
  ASSERT_TRUE(qv::postWindowTitle(std::string("Title with\0 a zero", 18)));
  ASSERT_TRUE(qv::postMouseView({16, 8, 640, 360, 0.5, 2.0}));
  ASSERT_TRUE(qv::postOpenDevice(0));
  ASSERT_TRUE(qv::postOpenDevice(3));
  std::vector<SDL_Event> events = queued();
  ASSERT_EQ(events.size(), 4u);

  ASSERT_EQ(events[0].user.code, qv::USER_EVENT_SET_TITLE);
  std::string* title = qv::takeTitlePayload(events[0]);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(*title, std::string("Title with\0 a zero", 18));
  delete title;

  ASSERT_EQ(events[1].user.code, qv::USER_EVENT_SET_VIEW);
  qv::MouseView* view = qv::takeViewPayload(events[1]);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->xOffset, 16u);
  EXPECT_EQ(view->yOffset, 8u);
  EXPECT_EQ(view->yScale, 2.0);
  delete view;

  EXPECT_EQ(events[2].user.code, qv::USER_EVENT_OPEN_DEVICE);
  EXPECT_EQ(qv::deviceIndexPayload(events[2]), 0);
  EXPECT_EQ(qv::deviceIndexPayload(events[3]), 3);
}

TEST_F(UserEvents, TheEventLoopCarriesOutTheViewAndStopCommands) {
  ASSERT_TRUE(qv::postMouseView({4, 2, 100, 50, 1.5, 0.25}));
  ASSERT_TRUE(qv::postUserEvent(qv::USER_EVENT_STOP_EVENT_LOOP));
  qv::dispatchSdlEvent();
  EXPECT_EQ(qv::currentMouseView().xOffset, 4u);
  EXPECT_EQ(qv::currentMouseView().xScale, 1.5);
  qv::dispatchSdlEvent();
  EXPECT_FALSE(qv::eventLoopRunning());
}

int devicesOpened = 0;

// Code 2 and codes past the last command carry no command: nothing is carried out and no payload is taken,
// so a pointer in the event stays the sender's (freeing it here would be a double free).
TEST_F(UserEvents, UnknownCodesAreIgnored) {
  ASSERT_TRUE(qv::postMouseView({7, 3, 10, 10, 2.0, 3.0}));
  qv::dispatchSdlEvent();
  const qv::InputPlug before = qv::inputPlug();
  qv::InputPlug counting = before;
  counting.openDevice = [](int) { ++devicesOpened; };
  qv::plugInput(counting);
  devicesOpened = 0;
  std::string payload = "kept by its sender";
  for (int code : {2, 13, 1000, -1}) {
    SDL_Event event{};
    event.user.type = qv::userEventType();
    event.user.code = code;
    event.user.data1 = &payload;
    qv::handleUserEvent(event);
  }
  qv::plugInput(before);
  EXPECT_EQ(devicesOpened, 0);
  EXPECT_EQ(payload, "kept by its sender");
  EXPECT_EQ(qv::currentMouseView().xOffset, 7u);
  EXPECT_EQ(qv::currentMouseView().yScale, 3.0);
  EXPECT_TRUE(queued().empty());
}

// Commands still queued when the loop ends are not carried out, but their payloads
// are freed (the leak check of the sanitizer build would catch them otherwise).
TEST_F(UserEvents, PayloadsLeftInTheQueueAreFreed) {
  ASSERT_TRUE(qv::postWindowTitle("never shown"));
  ASSERT_TRUE(qv::postMouseView({}));
  qv::discardQueuedUserEvents();
  EXPECT_TRUE(queued().empty());
}

// SDL has 32767 types to hand out. When none is left, registration says so, and start-up
// stops with "OOM" instead of running a game whose end request could never arrive.
TEST_F(UserEvents, RegistrationFailsWhenSdlHasNoTypeLeft) {
  const uint32_t engineType = qv::userEventType();
  while (SDL_RegisterEvents(1) != static_cast<Uint32>(-1)) {
  }
  EXPECT_FALSE(qv::registerUserEventType());
  EXPECT_EQ(qv::userEventType(), engineType);  // what was registered before stays
}

}  // namespace
