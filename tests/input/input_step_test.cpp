// The per-step evaluation with no SDL: sources made directly, changes with chosen
// stamps, and updateInput by hand.
#include "input/mappings.h"
#include "input/players.h"
#include "input/transforms.h"
#include "input_test_support.h"

namespace {

using qv::AxisMappingConfig;
using qv::ButtonMappingConfig;

// Drives the step with two plain four-port sources, `key` and `pad`, which differ only in id.
// Tests queue mapping updates and stamped changes, call step(), then look at the state of player
// 0, the one player the fixture relies on.
class InputStep : public qvtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    ASSERT_TRUE(qv::defineInputPorts({"jump", "fire"}, {"steer", "aim"}));
    key = addSource(4);
    pad = addSource(4);
    // The ids are handed out when a source is queued, but the sources join only here, so a test
    // may look them up before its first step.
    qv::applyInputHotplug(0, 0);
  }

  // Steps from frame 300 on (the gate is open), one step per call, 10 ms apart.
  void step() {
    // The clock moves before the update runs: the first call evaluates frame 300 at time 1010. A
    // change that input() stamped 1005 beforehand is therefore due in it.
    time += 10;
    qv::updateInput(time, frame++);
  }
  // A change stamped within the coming step.
  void input(int32_t source, int32_t port, double value) { change(source, port, value, time + 5); }

  // The update replaces whatever the source port was mapped to, so a second call for the same port
  // moves or reconfigures its mapping and does not add another. It takes effect in the next step.
  void mapButton(int32_t source, int32_t port, ButtonMappingConfig config) {
    qv::queueMappingUpdate(source, {{port, {config}, {}}});
  }
  void mapAxis(int32_t source, int32_t port, AxisMappingConfig config) {
    qv::queueMappingUpdate(source, {{port, {}, {config}}});
  }

  // Button 0 and axis 0 are the first names given to defineInputPorts in SetUp; "fire" and "aim"
  // are index 1. The lookup is made afresh on each call, so it follows changes to the players.
  const qv::ButtonPortState& jump() const { return qv::players[0].buttons[0]; }
  const qv::AxisPortState& steer() const { return qv::players[0].axes[0]; }

  int32_t key = 0, pad = 0;
  uint32_t time = 1000;
  int32_t frame = 300;
};

struct Shown {
  bool held, pressed, released;
};
void expectShown(const qv::ButtonPortState& s, Shown expected, int line) {
  EXPECT_EQ(s.isHeld, expected.held) << "line " << line;
  EXPECT_EQ(s.wasPressed, expected.pressed) << "line " << line;
  EXPECT_EQ(s.wasReleased, expected.released) << "line " << line;
}
// A macro so that __LINE__ is the line of the calling test; inside the function every failure
// would report the same place.
#define EXPECT_SHOWN(state, held, pressed, released) expectShown(state, {held, pressed, released}, __LINE__)

TEST_F(InputStep, TheGateHoldsChangesForThreeHundredStepsUnlessAMappingWasQueued) {
  change(key, 0, 1.0, 5);
  change(key, 0, 0.0, 6);
  // These steps run at times 10 to 309, so the stamps 5 and 6 are due from the first one on. It is
  // the frame number, 0 to 299, that keeps the changes queued.
  for (int32_t f = 0; f < 300; ++f) qv::updateInput(10 + uint32_t(f), f);
  EXPECT_EQ(pendingChanges(), 2u);
  EXPECT_EQ(qv::findInputSource(uint32_t(key))->portValues[0], 0.0);
  qv::updateInput(400, 300);  // both applied in this one step
  EXPECT_EQ(pendingChanges(), 0u);

  // A queued mapping update opens the gate at once.
  qv::resetMappings();
  change(key, 1, 1.0, 500);
  mapButton(key, 1, {0});
  // Frame 3 is far below 300, so the queued mapping is what lets the change through. A stamp equal
  // to the step's time counts as due: 500 at time 500.
  qv::updateInput(500, 3);
  EXPECT_SHOWN(jump(), true, true, false);
}

TEST_F(InputStep, ChangesWaitForTheirStepAndOneStampIsOneGroup) {
  mapButton(key, 0, {0});
  step();
  // With the clock at 1010 the stamps are 1025, 1025 and 1035, and the next steps run at 1020,
  // 1030 and 1040: nothing, then the pair, then the last press.
  change(key, 0, 1.0, time + 15);
  change(key, 0, 0.0, time + 15);
  change(key, 0, 1.0, time + 25);
  step();  // none due yet
  EXPECT_SHOWN(jump(), false, false, false);
  step();  // press and release with one stamp: both edges, not held
  EXPECT_SHOWN(jump(), false, true, true);
  EXPECT_EQ(pendingChanges(), 1u);
  step();
  EXPECT_SHOWN(jump(), true, true, false);
  // The step before had a press in it but ended released, and wasHeld records how a step ended.
  EXPECT_TRUE(qv::players[0].buttons[0].wasHeld == false);
  step();
  EXPECT_SHOWN(jump(), true, false, false);
  EXPECT_TRUE(jump().wasHeld);
}

TEST_F(InputStep, ChangesStampedBeforeTheMillisecondWrapApplyAfterIt) {
  mapButton(key, 0, {0});
  step();
  change(key, 0, 1.0, 0xFFFFFFF8u);
  change(key, 0, 0.0, 0x00000002u);  // a later group, after the wrap
  // Stamp 2 lies 18 ms ahead of this step although it is the smaller number. A plain unsigned
  // comparison would take it as due already and apply the release too early.
  qv::updateInput(0xFFFFFFF0u, frame++);
  EXPECT_EQ(pendingChanges(), 2u);
  qv::updateInput(0xFFFFFFFCu, frame++);
  EXPECT_SHOWN(jump(), true, true, false);
  qv::updateInput(0x00000004u, frame++);
  EXPECT_SHOWN(jump(), false, false, true);
  EXPECT_EQ(pendingChanges(), 0u);
}

TEST_F(InputStep, CutoffsAreStrictAndInversionSwaps) {
  struct Case {
    double cutoff;
    bool inverted;
    double value;
    bool held;
  };
  const Case cases[] = {{0.5, false, 0.5, false}, {0.5, false, 0.51, true}, {0.5, true, 0.5, true},
                        {0.5, true, 0.9, false},  {-1, false, 0.0, true},   {0.2, false, 0.3, true}};
  // A port is held when its value is above the cutoff, and inversion negates that result: 0.5
  // against a cutoff of 0.5 is not above it, so the inverted mapping holds.
  for (const Case& c : cases) {
    mapButton(key, 2, {0, c.cutoff, c.inverted});
    input(key, 2, c.value);
    step();
    EXPECT_EQ(jump().isHeld, c.held) << c.cutoff << " " << c.inverted << " " << c.value;
    // Returning the value to 0.0 would not be enough to release jump: the case with cutoff -1 and
    // the inverted ones hold at 0.0 as well.
    mapButton(key, 2, {1});  // moves the mapping away, releasing jump
    input(key, 2, 0.0);
    step();
    ASSERT_FALSE(jump().isHeld);
  }
}

TEST_F(InputStep, AnInvertedMappingMadeWhileReleasedHoldsAtOnce) {
  // No change is sent: the port rests at 0, which is not above 0.5, so the inverted mapping holds
  // as soon as it is made and shows a press.
  mapButton(key, 0, {0, 0.5, true});
  step();
  EXPECT_SHOWN(jump(), true, true, false);
}

TEST_F(InputStep, ConcessionKeepsThePortHeldWhileAnotherInputHoldsIt) {
  mapButton(key, 0, {0});
  mapButton(pad, 0, {0});
  input(key, 0, 1);
  input(pad, 0, 1);
  step();
  input(key, 0, 0);
  step();
  EXPECT_SHOWN(jump(), true, false, false);
  input(pad, 0, 0);
  step();
  EXPECT_SHOWN(jump(), false, false, true);

  // Without concession on the key, its release releases the port at once.
  ButtonMappingConfig stubborn{0};
  // The mappings above left this at its default and conceded, so it has to be switched off
  // explicitly. The pad's mapping is still in place and still at 1 when the key lets go.
  stubborn.canConcede = false;
  mapButton(key, 0, stubborn);
  input(key, 0, 1);
  input(pad, 0, 1);
  step();
  input(key, 0, 0);
  step();
  EXPECT_SHOWN(jump(), false, false, true);
}

TEST_F(InputStep, TogglesFlipOnPresses) {
  ButtonMappingConfig toggle{0};
  toggle.isToggle = true;
  mapButton(key, 0, toggle);
  // Each press flips the port and releases are ignored, so it takes the second press, the third
  // entry, to let go.
  const std::pair<double, bool> sequence[] = {{1, true}, {0, true}, {1, false}, {0, false}, {1, true}};
  for (auto [value, held] : sequence) {
    input(key, 0, value);
    step();
    EXPECT_EQ(jump().isHeld, held) << value;
  }
}

TEST_F(InputStep, HeldKeysRepeatEveryRepeatFrameSteps) {
  ButtonMappingConfig repeating{0};
  repeating.repeatFrame = 10;
  mapButton(key, 0, repeating);
  step();
  input(key, 0, 1);
  // Taken before the step, because step() advances `frame` after using it; after each step the
  // frame just evaluated is frame - 1. Here the press falls on frame 301 and the repeats on 311,
  // 321 and 331.
  const int32_t pressedAt = frame;
  step();
  EXPECT_SHOWN(jump(), true, true, false);
  int repeats = 0;
  while (frame < pressedAt + 31) {
    step();
    // A repeat shows as a release and a press in the same step while isHeld stays true, so code
    // that reacts to wasPressed fires again without the key moving.
    const bool due = (frame - 1 - pressedAt) % 10 == 0;
    EXPECT_TRUE(jump().isHeld);
    EXPECT_EQ(jump().wasPressed, due) << frame - 1;
    EXPECT_EQ(jump().wasReleased, due) << frame - 1;
    repeats += due;
  }
  EXPECT_EQ(repeats, 3);
}

TEST_F(InputStep, ARepeatTurnedOnWhileHeldStartsRepeating) {
  mapButton(key, 0, {0});
  input(key, 0, 1);
  step();
  step();
  ButtonMappingConfig repeating{0};
  repeating.repeatFrame = 3;
  mapButton(key, 0, repeating);
  int presses = 0;
  // The first pass applies the update and shows no press, since the port is already held. Passes
  // 3, 6 and 9, counted from 0, bring the repeats.
  for (int i = 0; i < 10; ++i) {  // repeats 3, 6 and 9 steps after the update
    step();
    presses += jump().wasPressed;
  }
  EXPECT_EQ(presses, 3);
}

TEST_F(InputStep, AxisDeadZonesScalesAndOrigins) {
  struct Case {
    AxisMappingConfig config;
    double value, combined, current;
  };
  // The fields are game port, origin, dead zone and scale, and combined is (value - origin) *
  // scale: (0.75 - 0.5) * 2 = 0.5. The dead zone is a threshold and is not subtracted, so 0.3
  // gives 0.6. `current` is combined limited to 1, as 1.6 shows.
  const Case cases[] = {
      {{0, 0, 0.2, 2}, 0.1, 0.0, 0.0},   {{0, 0, 0.2, 2}, 0.3, 0.6, 0.6},  {{0, 0, 0.2, 2}, 0.8, 1.6, 1.0},
      {{0, 0, 0.2, 2}, 0.2, 0.4, 0.4},   // the edge of the dead zone is outside it
      {{0, 0.5, 0, 2}, 1.0, 1.0, 1.0},   {{0, 0.5, 0, 2}, 0.75, 0.5, 0.5}, {{0, 0, 0, -1}, 0.25, -0.25, -0.25},
  };
  for (const Case& c : cases) {
    mapAxis(pad, 1, c.config);
    input(pad, 1, c.value);
    step();
    EXPECT_DOUBLE_EQ(steer().combined, c.combined) << c.value;
    EXPECT_DOUBLE_EQ(steer().current, c.current) << c.value;
    input(pad, 1, 0.0);
    step();
  }
}

TEST_F(InputStep, AbsoluteAxesConcedeToTheLargestMagnitude) {
  mapAxis(key, 1, {0});
  mapAxis(pad, 1, {0});
  input(key, 1, -0.7);
  input(pad, 1, 0.4);
  step();
  // The inputs are not summed, which would give -0.3: the one farthest from zero wins and keeps
  // its sign.
  EXPECT_DOUBLE_EQ(steer().current, -0.7);
  input(key, 1, 0.0);
  step();
  // The pad sent nothing new in this step; its standing value of 0.4 takes over once the key's
  // axis is back at zero.
  EXPECT_DOUBLE_EQ(steer().current, 0.4);
  EXPECT_TRUE(steer().changed);
  EXPECT_DOUBLE_EQ(steer().previous, -0.7);
}

TEST_F(InputStep, RelativeAxesAccumulatePastTheVisibleRange) {
  AxisMappingConfig motion{0, 0, 0, 0.01, true};
  mapAxis(key, 3, motion);
  for (int i = 0; i < 30; ++i) {
    input(key, 3, 5);
    step();
  }
  // Each report adds 5 * 0.01 = 0.05, so 30 of them make 1.5. The sum keeps growing past the
  // limit, and only `current` stops at 1.
  EXPECT_NEAR(steer().combined, 1.5, 1e-9);
  EXPECT_EQ(steer().current, 1.0);

  // A relative mapping that repeats adds its value every repeatFrame steps while away
  // from zero.
  AxisMappingConfig held{1, 0, 0, 0.1, true, true, 2};
  mapAxis(pad, 2, held);
  input(pad, 2, 1);
  step();
  // The report adds 0.1, and of these four steps the second and the fourth add 0.1 each.
  for (int i = 0; i < 4; ++i) step();
  EXPECT_NEAR(qv::players[0].axes[1].combined, 0.3, 1e-9);  // the report, then two repeats
}

TEST_F(InputStep, ChangesOfMissingSourcesAndPortsAreDropped) {
  mapButton(key, 0, {0});
  change(99, 0, 1.0, time + 1);                       // no such source
  change(key, 255, 1.0, time + 1);                    // the mouse's port 255 for button 6
  change(key, -1, 1.0, time + 1);
  const int32_t queued = qv::addInputSource(qv::INPUT_OTHER, "q", "q", {"x"}, false, -1, time + 100);  // joins later
  change(queued, 0, 1.0, time + 1);
  // The step runs at 1010 while the queued source joins at 1100. Its change is dropped, not kept
  // for the source's arrival, which is why its port still reads 0.0 after joining.
  step();
  EXPECT_EQ(pendingChanges(), 0u);
  EXPECT_FALSE(jump().isHeld);
  EXPECT_EQ(qv::findInputSource(uint32_t(queued)), nullptr);
  time += 100;
  step();
  EXPECT_EQ(qv::findInputSource(uint32_t(queued))->portValues[0], 0.0);
}

TEST_F(InputStep, PortsGivenToAbsentPlayersDriveNobody) {
  mapButton(key, 0, {0});
  step();
  // The mapping was made for player 0, yet the press below does not reach that player either: the
  // port's current player decides, while the port's own value is still recorded.
  qv::findInputSource(uint32_t(key))->portPlayer[0] = 5;  // assignInputToPlayer stores any player
  input(key, 0, 1);
  step();
  EXPECT_FALSE(jump().isHeld);
  EXPECT_EQ(qv::findInputSource(uint32_t(key))->portValues[0], 1.0);
  // For the absent player: the old mapping goes, the new one waits on the port, held by
  // no player until the game has that player.
  mapButton(key, 0, {1});
  step();
  ASSERT_EQ(qv::findInputSource(uint32_t(key))->portMappings.count(0), 1u);
  EXPECT_EQ(qv::buttonMappings.size(), 1u);
  EXPECT_EQ(qv::buttonMappings.begin()->second.gamePort, 1u);
  EXPECT_FALSE(qv::players[0].buttons[1].isHeld || qv::players[0].buttons[0].isHeld);
  qv::setPlayerCount(6);
  // No step ran in between: raising the count attaches the waiting mapping, and the port's
  // standing value of 1.0 holds the button immediately.
  EXPECT_TRUE(qv::players[5].buttons[1].isHeld);
  EXPECT_FALSE(qv::players[0].buttons[1].isHeld);
}

TEST_F(InputStep, LastInputFollowsTheMappedChange) {
  mapButton(key, 2, {0});
  step();
  // No change was sent, so making the mapping already counts as the last input. A source id of 0
  // means none, since ids start at 1, and a port of -1 means that nothing has used the game port.
  EXPECT_EQ(qv::findLastInputUsed("jump", 0).sourceId, key);
  EXPECT_EQ(qv::findLastInputUsed("jump", 0).sourcePort, 2);
  EXPECT_EQ(qv::findLastInputUsed("fire", 0).sourcePort, -1);
  EXPECT_EQ(qv::findLastInputUsed("jump", 1).sourceId, 0);  // no player 1
  EXPECT_EQ(qv::findLastInputUsed("nothing", 0).sourceId, 0);
}

TEST_F(InputStep, RemovingASourceReleasesEveryPortItHeld) {
  // One source port drives both game buttons here, so the removal has two mappings to take away
  // and two ports to release.
  qv::queueMappingUpdate(key, {{0, {{0}, {1}}, {}}});
  input(key, 0, 1);
  step();
  ASSERT_TRUE(jump().isHeld && qv::players[0].buttons[1].isHeld);
  qv::queueSourceRemoval(key, 0);
  step();
  EXPECT_SHOWN(jump(), false, false, true);
  EXPECT_FALSE(qv::players[0].buttons[1].isHeld);
  EXPECT_TRUE(qv::buttonMappings.empty());
}

TEST_F(InputStep, MappingUpdatesKeepIdsOfPortsNamedAgainAndFollowTheCurrentValue) {
  mapButton(key, 0, {0});
  input(key, 0, 0.4);
  step();
  const uint32_t id = qv::findInputSource(uint32_t(key))->portMappings.at(0).buttonIds.at(0);
  EXPECT_FALSE(jump().isHeld);
  // The value 0.4 stays as it is and is judged again against the new cutoff of 0.3, so the press
  // appears without a new change.
  mapButton(key, 0, {0, 0.3});  // the same game port again, a lower cutoff
  step();
  EXPECT_EQ(qv::findInputSource(uint32_t(key))->portMappings.at(0).buttonIds.at(0), id);
  EXPECT_SHOWN(jump(), true, true, false);
  // Two updates in one step: the second decides.
  mapButton(key, 0, {1});
  // An empty list of mappings clears the port. The first update's mapping to "fire" does not
  // survive, and jump is released because its own mapping is gone.
  qv::queueMappingUpdate(key, {{0, {}, {}}});
  step();
  EXPECT_FALSE(qv::findInputSource(uint32_t(key))->portMappings.count(0));
  EXPECT_SHOWN(jump(), false, false, true);
}

TEST_F(InputStep, AnAxisMappingMadeInsideItsDeadZoneOrBelowAnotherChangesNothing) {
  mapAxis(pad, 0, {0});
  input(pad, 0, -0.8);
  step();
  input(pad, 1, 0.6);
  step();
  mapAxis(pad, 1, {0});  // a new mapping at 0.6 while -0.8 holds the port
  step();
  EXPECT_DOUBLE_EQ(steer().current, -0.8);
  EXPECT_FALSE(steer().changed);
  // A port keeps its value while unmapped, so the mapping below starts at 0.1, inside its dead
  // zone of 0.2, and leaves "aim" at zero.
  input(pad, 2, 0.1);
  step();
  mapAxis(pad, 2, {1, 0, 0.2});
  step();
  EXPECT_EQ(qv::players[0].axes[1].current, 0.0);
}

TEST_F(InputStep, VirtualInputIsAppliedAfterTheChanges) {
  qv::Player& p = qv::players[0];
  mapButton(key, 0, {0});
  step();
  p.virtualButtons.push_back({0, true, false});
  p.virtualButtons.push_back({0, false, false});
  step();
  EXPECT_SHOWN(jump(), false, true, true);
  // With the last flag set an entry flips the port, so two equal entries press and then release it
  // within one step.
  p.virtualButtons.push_back({1, true, true});
  p.virtualButtons.push_back({1, true, true});
  step();
  EXPECT_SHOWN(qv::players[0].buttons[1], false, true, true);
  for (int i = 0; i < 6; ++i) {
    // Each entry is used up by the step that applies it: six steps of 0.25 make 1.5, whereas
    // entries left in the list would be added again every step.
    p.virtualAxes.push_back({0, 0.25, true});
    step();
  }
  EXPECT_DOUBLE_EQ(steer().combined, 1.5);
  EXPECT_EQ(steer().current, 1.0);
  p.virtualAxes.push_back({1, 3, false});
  step();
  EXPECT_EQ(qv::players[0].axes[1].current, 1.0);
  // Virtual input moves the axis but is not recorded as a last input, so no source is found.
  EXPECT_EQ(qv::findLastInputUsed("aim", 0).sourceId, 0);
}

TEST_F(InputStep, PlayerCountsTakeTheLowEightBits) {
  struct Case {
    int64_t requested;
    uint8_t count;
  };
  // The order matters, as a rejected request keeps the count before it: 0 and 17 lie outside 1 to
  // 16 and leave 3. 272 has the low byte 16, and -255 has the low byte 1.
  const Case cases[] = {{3, 3}, {0, 3}, {17, 3}, {256 + 16, 16}, {-255, 1}, {1, 1}};
  for (const Case& c : cases) {
    qv::setPlayerCount(c.requested);
    EXPECT_EQ(qv::playerCount, c.count) << c.requested;
    EXPECT_EQ(qv::players.size(), c.count);
  }
  qv::setPlayerCount(4);
  EXPECT_EQ(qv::players[3].buttons.size(), 2u);
  qv::findInputSource(uint32_t(pad))->portPlayer.assign(4, 3);
  qv::setPlayerCount(2);
  // Player index 3 no longer exists with two players, so the ports that belonged to it fall back
  // to player 0.
  for (uint8_t player : qv::findInputSource(uint32_t(pad))->portPlayer) EXPECT_EQ(player, 0);
}

// A removal queues a mapping update of its own, so it opens the gate in its step even
// before step 300, with or without mappings to take away.
TEST_F(InputStep, ASourceRemovedBeforeStepThreeHundredOpensTheGate) {
  change(pad, 0, 1.0, 20);
  qv::updateInput(20, 4);
  EXPECT_EQ(pendingChanges(), 1u);
  qv::queueSourceRemoval(key, 0);
  // The removed source is `key`, but the gate opens for everything queued: the pad's change, due
  // since time 20, goes through as well.
  qv::updateInput(30, 5);
  EXPECT_EQ(pendingChanges(), 0u);
  EXPECT_EQ(qv::findInputSource(uint32_t(pad))->portValues[0], 1.0);
  EXPECT_EQ(qv::findInputSource(uint32_t(key)), nullptr);
}

// The step's states start before the hot-plug and the mapping updates: what those
// change shows in the same step, and wasHeld is the previous step's isHeld.
TEST_F(InputStep, WasHeldIsThePreviousStepsAcrossUpdatesAndRemovals) {
  // The key has no mapping yet, so this step only records the value; the mapping made next finds
  // it at 1 and presses jump.
  input(key, 0, 1);
  step();
  mapButton(key, 0, {0});  // made while the key is held
  step();
  EXPECT_SHOWN(jump(), true, true, false);
  EXPECT_FALSE(jump().wasHeld);
  step();
  EXPECT_SHOWN(jump(), true, false, false);
  EXPECT_TRUE(jump().wasHeld);
  qv::queueSourceRemoval(key, 0);
  step();
  EXPECT_SHOWN(jump(), false, false, true);
  EXPECT_TRUE(jump().wasHeld);
}

}  // namespace
