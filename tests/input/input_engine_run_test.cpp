// Packed games played with real keyboard and mouse input: xdotool sends it to the
// engine's window on the X server through the XTEST extension, as a player's devices
// would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {

// Points the pointer at the window titled `title` (keyboard focus follows it with no
// window manager), then runs the xdotool `actions` there.
bool playInWindow(const std::string& title, const std::string& actions) {
  return qvtest::xdotoolOn(qvtest::sharedDisplay(), title, "mousemove --window %1 40 40 sleep 0.2 " + actions);
}

// Once the engine prints `cue`, plays `actions` in the window titled `title` and ends the
// run (SIGINT); `sent` tells whether xdotool reached the window.
void playOnCue(qvtest::EngineRun& run, const std::string& cue, const std::string& title, const std::string& actions,
               bool& sent) {
  run.whileRunning = [cue, title, actions, &sent, played = false](const std::string& output) mutable {
    if (played || output.find(cue) == std::string::npos) return false;
    played = true;
    sent = playInWindow(title, actions);
    return true;
  };
}

TEST(InputEngineRun, TheDemoSceneMovesWithTheArrowKeys) {
  if (!qvtest::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  qvtest::EngineRun run = qvtest::demoGameRun();
  bool sent = false;
  playOnCue(run, ": 5 orbiters", "Quorvantis Demo", "keydown Right sleep 0.5 keyup Right sleep 0.2", sent);
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(sent) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  // Half a second of Right moves the centre right by 2 px per step, and not up or down.
  const size_t line = result.output.find("Demo centre moved ");
  ASSERT_NE(line, std::string::npos) << result.output;
  int moved = 0, x = 0, y = 0;
  ASSERT_EQ(std::sscanf(result.output.c_str() + line, "Demo centre moved %d px to (%d, %d)", &moved, &x, &y), 3);
  EXPECT_GE(moved, 20) << result.output;
  EXPECT_EQ(x, 160 + moved) << result.output;
  EXPECT_EQ(y, 90) << result.output;
}

// A game reading its own ports: a key, a mouse click and the pointer's position, each
// mapped by the game's script, reach wasPressed, isHeld and getAxis across steps; a key
// given to player 1 after its mapping was made drives that player, repeats included.
TEST(InputEngineRun, KeysClicksAndThePointerReachTheGamesPorts) {
  if (!qvtest::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "InputGame";
  game.title = "Input Game";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scriptFolder = "scripts";
  game.scripts = {{"main", R"(
    local keyboard
    function Self:Setup()
      setCaption("Input Game")
      setInputPorts({"jump", "shoot"}, {"pointer x", "pointer y"})
      setMaxPlayers(2)
      setOnNewInputSource(function(id)
        if getInputSourceType(id) == INPUT_KEYBOARD then
          keyboard = id
          updateMapping(id, {J = "jump", K = {"jump", repeatFrame = 5}})
        end
        if getInputSourceType(id) == INPUT_MOUSE then
          updateMapping(id, {["Left Click"] = "shoot", X = {"pointer x", scale = 1 / 320},
                             Y = {"pointer y", scale = 1 / 180}})
        end
      end)
      print("ready")
    end
    function Self:Update()
      if keyboard and getMapping(keyboard).K then
        assignInputToPlayer(keyboard, "K", 1)  -- once its mapping exists
        keyboard = nil
      end
      if wasPressed("jump") then print("jump pressed by " .. getLastInputName("jump")) end
      if wasReleased("jump") then print("jump released") end
      if wasPressed("jump", 1) then print("player 1 jump pressed by " .. getLastInputName("jump", 1)) end
      if wasReleased("jump", 1) and not isHeld("jump", 1) then print("player 1 jump released") end
      if wasPressed("shoot") then
        print(string.format("shoot pressed at x %.3f y %.3f", getAxis("pointer x"), getAxis("pointer y")))
      end
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  bool sent = false;
  playOnCue(run, "ready", "Input Game",
            "key j mousemove --window %1 80 40 sleep 0.2 click 1 sleep 0.3 keydown k sleep 0.5 keyup k sleep 0.3", sent);
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(sent) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto count = [&result](const std::string& line) { return std::count(result.lines.begin(), result.lines.end(), line); };
  EXPECT_EQ(count("jump pressed by J"), 1) << result.output;
  EXPECT_EQ(count("jump released"), 1) << result.output;
  EXPECT_LT(result.lineIndex("jump pressed by J"), result.lineIndex("jump released")) << result.output;
  // Window pixel (80, 40) of a 320 x 180 window: a quarter of the way across, and 139
  // pixels up from the bottom row.
  EXPECT_TRUE(result.hasLine("shoot pressed at x 0.250 y 0.772")) << result.output;
  // Half a second of K held: pressed, then again every 5 steps, all for player 1.
  EXPECT_GE(count("player 1 jump pressed by K"), 3) << result.output;
  EXPECT_EQ(count("player 1 jump released"), 1) << result.output;
  EXPECT_LT(result.lineIndex("player 1 jump pressed by K"), result.lineIndex("player 1 jump released")) << result.output;
}

}  // namespace
