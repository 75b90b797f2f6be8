// Packed games played with real keyboard and mouse input: xdotool sends it to the
// engine's window on the X server through the XTEST extension, as a player's devices
// would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/input_method.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {

// What a player does once the engine's output shows a cue: xdotool `actions` in the
// game's window, or nothing (the last cue then only ends the run).
struct Play {
  std::function<bool(const std::string& output)> cue;
  std::string actions;
};

std::function<bool(const std::string&)> printed(const std::string& text, long times = 1) {
  return [text, times](const std::string& output) {
    long count = 0;
    for (size_t at = output.find(text); at != std::string::npos && count < times; at = output.find(text, at + 1)) ++count;
    return count >= times;
  };
}

// Plays `plays` in the window titled `title` one after another, each once its cue has
// been printed, and ends the run (SIGINT) after the last. A key is held or released on a
// cue the game prints, never after a time: a busy machine may run one step for all of a
// timed hold, which then reaches the game as a press and a release in the same step.
// `played` counts the plays made; one whose xdotool failed ends the run at once.
void playOnCues(qvtest::EngineRun& run, const std::string& title, std::vector<Play> plays, size_t& played) {
  played = 0;
  run.whileRunning = [title, plays = std::move(plays), &played, failed = false](const std::string& output) mutable {
    while (!failed && played < plays.size() && plays[played].cue(output)) {
      const std::string& actions = plays[played].actions;
      failed = !actions.empty() && !qvtest::xdotoolOn(qvtest::sharedDisplay(), title, actions);
      if (!failed) ++played;
    }
    return failed || played == plays.size();
  };
}

// Keyboard focus follows the pointer when there is no window manager.
const std::string kFocus = "mousemove --window %1 40 40 sleep 0.2 ";

TEST(InputEngineRun, TheDemoSceneMovesWithTheArrowKeys) {
  if (!qvtest::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  qvtest::EngineRun run = qvtest::demoGameRun();
  size_t played = 0;
  // Right is held from the scene's start until the centre has been moving for at least
  // half a second, then released; the run ends once the centre has stopped.
  playOnCues(run, "Quorvantis Demo",
             {{printed(": 5 orbiters"), kFocus + "keydown Right"},
              {printed("Demo centre moving from "), "sleep 0.5 keyup Right"},
              {printed("Demo centre stopped at "), ""}},
             played);
  qvtest::EngineResult result = qvtest::runEngine(run);
  qvtest::xdotoolRun(qvtest::sharedDisplay(), "keyup Right");
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(played, 3u) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  // Right moves the centre right by 2 px in every step it is held, and not up or down;
  // it starts once and stops once, so no step in between lost the key. The key goes up
  // half a second after the first moving step printed, later than the next step's time,
  // so at least two steps saw it held.
  const size_t line = result.output.find("Demo centre moved ");
  ASSERT_NE(line, std::string::npos) << result.output;
  int moved = 0, x = 0, y = 0;
  ASSERT_EQ(std::sscanf(result.output.c_str() + line, "Demo centre moved %d px to (%d, %d)", &moved, &x, &y), 3);
  EXPECT_GE(moved, 4) << result.output;
  EXPECT_EQ(moved % 2, 0) << result.output;
  EXPECT_EQ(x, 160 + moved) << result.output;
  EXPECT_EQ(y, 90) << result.output;
  const auto count = [&result](const std::string& text) {
    return std::count_if(result.lines.begin(), result.lines.end(),
                         [&text](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Demo centre moving from "), 1) << result.output;
  EXPECT_EQ(count("Demo centre stopped at "), 1) << result.output;
  const int start = result.lineIndex("Demo centre moving from (160, 90)");
  EXPECT_GE(start, 0) << result.output;
  EXPECT_GT(result.lineIndex("Demo centre stopped at (" + std::to_string(x) + ", 90)"), start) << result.output;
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
    end
    function Self:Update()
      if keyboard and getMapping(keyboard).K then
        assignInputToPlayer(keyboard, "K", 1)  -- once its mapping exists
        keyboard = nil
        print("K given to player 1")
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
  size_t played = 0;
  // K is held until it has repeated twice, so however slowly the steps come it is seen
  // held across them.
  playOnCues(run, "Input Game",
             {{printed("K given to player 1"), kFocus + "key j mousemove --window %1 80 40 sleep 0.2 click 1"},
              {printed("shoot pressed at "), "keydown k"},
              {printed("player 1 jump pressed by K", 3), "keyup k"},
              {printed("player 1 jump released"), ""}},
             played);
  qvtest::EngineResult result = qvtest::runEngine(run);
  qvtest::xdotoolRun(qvtest::sharedDisplay(), "keyup k");
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(played, 4u) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto count = [&result](const std::string& line) { return std::count(result.lines.begin(), result.lines.end(), line); };
  EXPECT_EQ(count("jump pressed by J"), 1) << result.output;
  EXPECT_EQ(count("jump released"), 1) << result.output;
  EXPECT_LT(result.lineIndex("jump pressed by J"), result.lineIndex("jump released")) << result.output;
  // Window pixel (80, 40) of a 320 x 180 window: a quarter of the way across, and 139
  // pixels up from the bottom row.
  EXPECT_TRUE(result.hasLine("shoot pressed at x 0.250 y 0.772")) << result.output;
  // K held: pressed, then again every 5 steps, all for player 1.
  EXPECT_GE(count("player 1 jump pressed by K"), 3) << result.output;
  EXPECT_EQ(count("player 1 jump released"), 1) << result.output;
  EXPECT_LT(result.lineIndex("player 1 jump pressed by K"), result.lineIndex("player 1 jump released")) << result.output;
}

// Keys under a real input method: the engine has no text input, so no key goes to the
// input method first, whichever engine it runs. D is held under plain US keys and let go
// after the player switched to pinyin (its hotkey mid-walk); then W, A, S, D and Space are
// pressed three times over under pinyin, which would take each of them for a syllable.
// Each batch of keys ends with a click, which no input method sees: once the game has
// seen the click, it has seen every key before it.
TEST(InputEngineRun, KeysReachTheGameUnderAnInputMethod) {
  if (!qvtest::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  if (!qvtest::haveInputMethod()) GTEST_SKIP() << "IBus with its pinyin engine is not installed";
  qvtest::XServer server;
  qvtest::InputMethod inputMethod(server.display(), "xkb:us::eng");
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "ImeGame";
  game.title = "Input Method Game";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scriptFolder = "scripts";
  game.scripts = {{"main", R"(
    local keys = {"W", "A", "S", "D", "Space"}
    local keyboard
    function Self:Setup()
      setCaption("Input Method Game")
      setInputPorts({"W", "A", "S", "D", "Space", "click"}, {})
      setOnNewInputSource(function(id)
        if getInputSourceType(id) == INPUT_KEYBOARD then
          keyboard = id
          updateMapping(id, {W = "W", A = "A", S = "S", D = "D", Space = "Space"})
        end
        if getInputSourceType(id) == INPUT_MOUSE then updateMapping(id, {["Left Click"] = "click"}) end
      end)
    end
    function Self:Update()
      if keyboard and getMapping(keyboard).Space then
        keyboard = nil
        print("keys mapped")
      end
      for _, key in ipairs(keys) do
        if wasPressed(key) then print(key .. " pressed") end
        if wasReleased(key) then print(key .. " released") end
      end
      if wasPressed("click") then print("click pressed") end
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.xDisplay = server.display();
  for (const auto& [key, value] : inputMethod.env()) run.env[key] = value;
  const std::string title = "Input Method Game", display = server.display();
  const auto count = [](const std::string& output, const std::string& line) {
    long n = 0;
    for (size_t at = output.find(line + "\n"); at != std::string::npos; at = output.find(line + "\n", at + 1)) ++n;
    return n;
  };
  const std::string typed = "key w a s d space w a s d space w a s d space click 1";
  int played = 0;
  bool failed = false;
  run.whileRunning = [&](const std::string& output) {
    if (played == 0 && count(output, "keys mapped") == 1) {
      failed = !qvtest::xdotoolOn(display, title, kFocus + "keydown d");
      ++played;
    }
    if (played == 1 && count(output, "D pressed") == 1) {
      failed = failed || !inputMethod.switchTo("libpinyin") || !qvtest::xdotoolRun(display, "keyup d click 1");
      ++played;
    }
    if (played == 2 && count(output, "click pressed") == 1) {
      failed = failed || !qvtest::xdotoolRun(display, typed);
      ++played;
    }
    return failed || (played == 3 && count(output, "click pressed") == 2);
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(failed) << result.output;
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(played, 3) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The held key is let go before the click that follows its release.
  const auto firstClick = std::find(result.lines.begin(), result.lines.end(), "click pressed");
  EXPECT_EQ(std::count(result.lines.begin(), firstClick, "D released"), 1) << result.output;
  // Every press and release of the typed keys, D's hold included.
  std::string seen;
  for (const std::string key : {"W", "A", "S", "D", "Space"})
    seen += key + " " + std::to_string(count(result.output, key + " pressed")) + "/" +
            std::to_string(count(result.output, key + " released")) + " ";
  EXPECT_EQ(seen, "W 3/3 A 3/3 S 3/3 D 4/4 Space 3/3 ") << result.output;
}

}  // namespace
