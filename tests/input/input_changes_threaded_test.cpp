// The event side appends input changes while the game side drains them, step by step.
#include <atomic>
#include <thread>

#include "input/mappings.h"
#include "input/players.h"
#include "input_test_support.h"

namespace {

class InputChangesThreaded : public qvtest::InputTest {};

TEST_F(InputChangesThreaded, TheEventSideAppendsWhileTheGameSideDrains) {
  ASSERT_TRUE(qv::defineInputPorts({"fire"}, {"steer"}));
  const int32_t id = addSource(2);
  qv::applyInputHotplug(0, 0);
  qv::queueMappingUpdate(id, {{0, {{0}}, {}}, {1, {}, {{0}}}});

  constexpr int kEvents = 20000;
  std::atomic<bool> done{false};
  std::thread events([&] {
    for (int i = 1; i <= kEvents; ++i) {
      // One event's two changes go together, stamped with its time.
      qv::queueInputChanges({{id, 0, double(i % 2), uint32_t(i)}, {id, 1, i / double(kEvents), uint32_t(i)}});
      if (i % 64 == 0) std::this_thread::yield();
    }
    done = true;
  });

  int presses = 0;
  uint32_t stepTime = 0;
  int32_t frame = 0;
  double lastSteer = 0;
  while (!done || pendingChanges() > 0) {
    stepTime += 7;
    qv::updateInput(stepTime, frame++);
    const qv::AxisPortState& steer = qv::players[0].axes[0];
    EXPECT_GE(steer.current, lastSteer);  // the changes arrive in order, never half an event
    lastSteer = steer.current;
    presses += qv::players[0].buttons[0].wasPressed;
  }
  events.join();
  EXPECT_EQ(lastSteer, 1.0);
  EXPECT_GT(presses, 0);
  EXPECT_EQ(qv::findInputSource(static_cast<uint32_t>(id))->portValues[1], 1.0);
}

}  // namespace
