// The event side appends input changes while the game side drains them, step by step.
#include <atomic>
#include <cmath>
#include <thread>

#include "input/mappings.h"
#include "input/players.h"
#include "input_test_support.h"

namespace {

class InputChangesThreaded : public qvtest::InputTest {};

// Two event threads append whole events while the game side drains. Every event sets
// both ports of the source to one value of its own (one thread counts up, the other
// down), so an event split across two drains, or two events mixed, leaves the ports apart
// at the end of a step.
TEST_F(InputChangesThreaded, EventsArriveWholeWhileTheGameSideDrains) {
  ASSERT_TRUE(qv::defineInputPorts({"fire"}, {"steer"}));
  const int32_t id = addSource(2);
  qv::applyInputHotplug(0, 0);
  qv::queueMappingUpdate(id, {{0, {{0}}, {}}, {1, {}, {{0}}}});
  const qv::InputSource* source = qv::findInputSource(static_cast<uint32_t>(id));
  ASSERT_NE(source, nullptr);

  constexpr int kEvents = 20000;
  std::atomic<int> running{2};
  auto appendEvents = [&](double sign) {
    for (int i = 1; i <= kEvents; ++i) {
      const double value = sign * i;
      qv::queueInputChanges({{id, 0, value, 1}, {id, 1, value, 1}});
      if (i % 64 == 0) std::this_thread::yield();
    }
    --running;
  };
  std::thread up(appendEvents, 1.0);
  std::thread down(appendEvents, -1.0);

  // Every step's time is past every stamp: each drain takes all that has arrived, so a
  // step ends on the last record appended.
  int32_t frame = 0;
  int steps = 0, apart = 0;
  while (running > 0 || pendingChanges() > 0) {
    qv::updateInput(1000, frame++);
    ++steps;
    apart += source->portValues[0] != source->portValues[1];
  }
  up.join();
  down.join();
  EXPECT_EQ(apart, 0) << "of " << steps << " steps";
  EXPECT_EQ(std::fabs(source->portValues[1]), kEvents);  // whichever thread ended last
  EXPECT_EQ(std::fabs(qv::players[0].axes[0].current), 1.0);
}

}  // namespace
