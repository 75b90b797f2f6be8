// The Lua input API over sources made by hand: sources, players, port states, mappings.
#include <SDL.h>

#include "core/input_changes.h"
#include "core/user_events.h"
#include "input/devices.h"
#include "input/input_source.h"
#include "input/players.h"
#include "lua_input_support.h"
#include "support/engine_run.h"

namespace {

class LuaInput : public qvtest::LuaInputTest {
 protected:
  LuaInput() {
    qv::createBuiltinInputSources();  // 1 System, 2 Keyboard, 3 Mouse
    qv::applyInputHotplug(0, 0);
  }
  void key(SDL_Scancode code, double value) {
    qv::queueInputChanges({{qv::keyboardSourceId, qv::keyboardPorts.at(code), value, time + 5}});
  }
};

TEST_F(LuaInput, SourcesAndTheirNeutralAnswers) {
  run("ids = getInputSources()");
  EXPECT_EQ(text("#ids .. ' ' .. ids[1] .. ' ' .. ids[3] .. ' ' .. math.type(ids[1])"), "3 1 3 integer");
  EXPECT_EQ(text("getInputSourceType(2)"), "1.0");  // floats, not integers
  EXPECT_EQ(text("getInputSourceType(99)"), "14.0");
  EXPECT_EQ(text("getInputSourceName(3)"), "Mouse");
  EXPECT_EQ(text("getInputSourceName('3')"), "Mouse");  // a numeric string is its number
  EXPECT_EQ(text("getInputSourceName(4294967296 + 3)"), "Mouse");  // the low 32 bits
  EXPECT_EQ(text("getInputSourceName(3.9)"), "Mouse");
  EXPECT_EQ(text("getInputSourceName(99)"), "");
  EXPECT_EQ(text("getInputSourceName({})"), "");  // no type errors
  EXPECT_EQ(text("getInputSourceFullName(1)"), "System");
  EXPECT_EQ(number("getInputSourceNumPorts(2)"), 246);
  EXPECT_EQ(number("getInputSourceNumPorts(0/0)"), 0);
  EXPECT_EQ(text("getInputSourcePortName(3, 1)"), "Left Click");
  EXPECT_EQ(text("getInputSourcePortName(3, 0)"), "");
  EXPECT_EQ(text("getInputSourcePortName(3, 12)"), "");
  EXPECT_EQ(number("getInputSourceBatteryLevel(3)"), -1);
  EXPECT_EQ(number("getInputSourceBatteryLevel(77)"), -1);
  EXPECT_FALSE(truth("inputSourceHasRumble(3)"));
  run("rumbleSource(3, 1, 1) rumbleSource() sendInputSourceData(3, 'bytes') sendInputSourceData()");
  EXPECT_EQ(number("select('#', rumbleSource(3, 0.5, 2))"), 0);
  EXPECT_EQ(number("INPUT_GAMEPAD"), 4);
  EXPECT_EQ(text("math.type(INPUT_OTHER) .. INPUT_THROTTLE"), "integer11");
}

// The device belongs to the main thread: the request travels there as a window command,
// clamped to full strength and a minute.
TEST_F(LuaInput, RumbleRequestsTravelToTheMainThreadClamped) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  if (qv::userEventType() == 0) {
    ASSERT_TRUE(qv::registerUserEventType());
  }
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const int32_t pad = qv::addInputSource(qv::INPUT_GAMEPAD, "Pad", "guid", qv::controllerPortNames(), true, -1, 0);
  step();
  run("rumbleSource(" + std::to_string(pad) + ", 2, 1e9) rumbleSource(" + std::to_string(pad) +
      ", 0/0, 0.25) rumbleSource(3, 1, 1)");  // the mouse has no rumble: nothing sent
  SDL_Event events[4];
  const int count = SDL_PeepEvents(events, 4, SDL_GETEVENT, qv::userEventType(), qv::userEventType());
  ASSERT_EQ(count, 2);
  const qv::RumbleRequest strong = qv::rumblePayload(events[0]);
  EXPECT_EQ(events[0].user.code, qv::USER_EVENT_RUMBLE);
  EXPECT_EQ(strong.sourceId, pad);
  EXPECT_EQ(strong.strength, 65535);
  EXPECT_EQ(strong.milliseconds, 60000u);
  const qv::RumbleRequest none = qv::rumblePayload(events[1]);
  EXPECT_EQ(none.strength, 0);
  EXPECT_EQ(none.milliseconds, 250u);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(LuaInput, NewSourcesAreOfferedNowAndWhenTheyJoin) {
  run("seen = {} setOnNewInputSource(function(id) seen[#seen + 1] = id; if id == 2 then error('boom') end end)");
  EXPECT_EQ(text("table.concat(seen, ',')"), "1,2,3");
  // The warning names the hook that failed.
  EXPECT_NE(lua.log().find("setOnNewInputSource: test:1: boom\n"), std::string::npos) << lua.log();
  const int32_t pad = qv::addInputSource(qv::INPUT_GAMEPAD, "Pad", "guid", qv::controllerPortNames(), true, 0.5, 0);
  step();
  EXPECT_EQ(text("table.concat(seen, ',') .. ' ' .. math.type(seen[4])"), "1,2,3," + std::to_string(pad) + " integer");
  EXPECT_TRUE(truth("inputSourceHasRumble(4)"));
  EXPECT_EQ(number("getInputSourceBatteryLevel(4)"), 0.5);
  run("setOnNewInputSource(nil)");
  qv::addInputSource(qv::INPUT_OTHER, "x", "x", {"p"}, false, -1, 0);
  step();
  EXPECT_EQ(number("#seen"), 4);
  lua.clearLog();
  run("setOnNewInputSource(42)");
  EXPECT_EQ(lua.log().find("WARNING: setOnNewInputSource: attempt to call a number value\n"), 0u) << lua.log();
}

TEST_F(LuaInput, PortsPlayersAndStatesAcrossSteps) {
  run(R"(setInputPorts({'jump', 'fire'}, {'x'})
         updateMapping(2, {Space = 'jump', Return = {'fire', isToggle = true}, Left = {'x', scale = -1}}))");
  EXPECT_FALSE(truth("isHeld('jump')"));
  key(SDL_SCANCODE_SPACE, 1);
  key(SDL_SCANCODE_LEFT, 1);
  step();
  EXPECT_TRUE(truth("isHeld('jump') and wasPressed('jump') and not wasHeld('jump') and not wasReleased('jump')"));
  EXPECT_EQ(number("getAxis('x')"), -1);
  EXPECT_TRUE(truth("axisChanged('x')"));
  EXPECT_FALSE(truth("isHeld('x')"));  // an axis name among the buttons
  EXPECT_EQ(number("getAxis('jump')"), 0);
  EXPECT_EQ(text("table.concat({getLastInputUsed('jump')}, ' ')"), "2.0 " + std::to_string(qv::keyboardPorts.at(SDL_SCANCODE_SPACE)) + ".0");
  EXPECT_EQ(text("getLastInputName('x')"), "Left");
  EXPECT_EQ(text("table.concat({getLastInputUsed('fire', 1)}, ' ')"), "0.0 4294967295.0");
  EXPECT_EQ(text("getLastInputName('nothing')"), "");
  key(SDL_SCANCODE_SPACE, 0);
  step();
  EXPECT_TRUE(truth("not isHeld('jump') and wasReleased('jump') and wasHeld('jump')"));
  EXPECT_EQ(number("getAxisPrevious('x')"), -1);
  EXPECT_FALSE(truth("axisChanged('x')"));

  // Player arguments: read only with exactly two arguments, low 8 bits.
  EXPECT_FALSE(truth("isHeld('jump', 1)"));
  run("setMaxPlayers(2) assignInputToPlayer(2, 'Space', 1)");
  key(SDL_SCANCODE_SPACE, 1);
  step();
  EXPECT_TRUE(truth("isHeld('jump', 1) and isHeld('jump', 257) and not isHeld('jump', 0)"));
  EXPECT_FALSE(truth("isHeld('jump', 1, nil)"));  // three arguments: player 0
  EXPECT_EQ(number("getNumActivePlayers()"), 2);  // the Space port drives player 1, the rest player 0
  run("assignInputToPlayer(3, 'X', 9)");
  EXPECT_EQ(number("getNumActivePlayers()"), 3);  // 0, 1 and 9: players beyond the count are counted
  run("assignSourceToPlayer(2, 0) assignSourceToPlayer(99, 1) assignInputToPlayer(2, 'No such key', 1)");
  EXPECT_EQ(number("getNumActivePlayers()"), 2);
}

// The keys SDL leaves unnamed are mapped, read and sensed by the names of their ports.
TEST_F(LuaInput, TheISOAndAsianKeysHavePortsOfTheirOwnNames) {
  run(R"(setInputPorts({'duck', 'kana'}, {})
         updateMapping(2, {['Non-US Backslash'] = 'duck', ['Lang 3'] = 'kana'})
         startNewInputSense(2))");
  step();
  key(SDL_SCANCODE_NONUSBACKSLASH, 1);
  key(SDL_SCANCODE_LANG3, 1);
  step();
  EXPECT_TRUE(truth("wasPressed('duck') and wasPressed('kana')"));
  EXPECT_EQ(text("getLastInputName('duck')"), "Non-US Backslash");
  EXPECT_EQ(text("getLastInputName('kana')"), "Lang 3");
  EXPECT_EQ(text("checkNewInputSense(0.5)[1].port"), "Lang 3");  // ties go to the later port
  EXPECT_EQ(text("getInputSourcePortName(2, 228)"), "Non-US Backslash");
  EXPECT_EQ(text("getMapping(2)['Non-US Backslash']"), "duck");
}

TEST_F(LuaInput, SetInputPortsDefinesOnceAndWarnsOfRepeatedNames) {
  lua.clearLog();
  run("setInputPorts(nil, {'x', 'y'}) setInputPorts({'jump'}, {})");
  EXPECT_EQ(qv::buttonPortCount, 0u);
  EXPECT_EQ(qv::axisPorts.at("y"), 1);
  EXPECT_EQ(lua.log(), "");
  qv::resetPlayers();
  run("setInputPorts({'jump', 'x'}, {'x'})");
  EXPECT_NE(lua.log().find("a port name is given twice"), std::string::npos) << lua.log();
  run("setInputPorts({'jump'}, {'x'})");
  EXPECT_TRUE(qv::buttonPorts.empty());
  EXPECT_TRUE(qv::axisPorts.empty());
}

TEST_F(LuaInput, MappingsReadBackAsTheyWereWritten) {
  run(R"(setInputPorts({'jump', 'fire'}, {'x', 'y'})
         updateMapping(2, {Space = 'jump', A = {'jump', 'fire'}, Left = {'x', scale = -1, unknown = 3},
                           Up = {{'y', deadzone = 0.25}, {'fire', repeatFrame = 261, cutoff = 0.75}},
                           ['No such key'] = 'jump', B = 'no such port', C = false})
         updateMapping(2, 7))");
  EXPECT_EQ(text("getMapping(2).Space"), "nil");  // queued until the next evaluated step
  step();
  EXPECT_EQ(text("getMapping(2).Space"), "jump");
  EXPECT_EQ(text("getMapping(2).A[1] .. getMapping(2).A[2]"), "jumpfire");
  EXPECT_EQ(text("getMapping(2).Left[1] .. getMapping(2).Left.scale"), "x-1.0");
  EXPECT_EQ(text("getMapping(2).Left.deadzone"), "nil");  // defaults are left out
  EXPECT_EQ(text("getMapping(2).Up[1][1] .. getMapping(2).Up[1].repeatFrame .. math.type(getMapping(2).Up[1].repeatFrame)"),
            "fire5integer");  // buttons first, then axes; 261 keeps its low 8 bits
  EXPECT_EQ(text("getMapping(2).Up[2][1] .. getMapping(2).Up[2].deadzone"), "y0.25");
  EXPECT_EQ(text("getMapping(2).B"), "nil");
  // In full, every value is a list and every entry a table with all its properties.
  EXPECT_EQ(text("getMapping(2, true).Space[1][1] .. tostring(getMapping(2, true).Space[1].canConcede)"), "jumptrue");
  EXPECT_EQ(text("getMapping(2, true).Space[1].cutoff"), "0.5");

  // A full read written back gives the same mappings.
  run("before = getMapping(2, true) updateMapping(2, before)");
  step();
  run(R"(local function same(a, b)
           if type(a) ~= 'table' then return a == b end
           for k, v in pairs(a) do if not same(v, b[k]) then return false end end
           for k in pairs(b) do if a[k] == nil then return false end end
           return true
         end
         roundTrip = same(before, getMapping(2, true)))");
  EXPECT_TRUE(truth("roundTrip"));

  run("rev = getReverseMapping('jump')");
  EXPECT_EQ(text("#rev[2] .. rev[2][1] .. rev[2][2]"), "2ASpace");  // by port index: A before Space
  EXPECT_EQ(text("next(getReverseMapping('nothing'))"), "nil");

  // A port mapped to false loses its mappings; the others keep theirs.
  run("updateMapping(2, {Space = false, [4] = 'fire'})");
  step();
  EXPECT_EQ(text("getMapping(2).Space"), "nil");
  EXPECT_EQ(text("getMapping(2)['4']"), "fire");  // a number key names the port by its text
  EXPECT_EQ(text("getMapping(2).A[1]"), "jump");
  EXPECT_EQ(text("next(getMapping(99))"), "nil");
}

TEST_F(LuaInput, UpdateMappingRefusesSourcesThatDoNotExist) {
  EXPECT_EQ(lua.run("updateMapping(99, {})"), "test:1: updateMapping: invalid input source");
  run("updateMapping(99, 'not a table') updateMapping(99)");
}

// A port given to another player takes its mappings along: the repeats of a held input,
// the concession between two inputs of one game port and the value of a stick follow it,
// and what it held on the old player's port lets go.
TEST_F(LuaInput, AReassignedPortTakesItsMappingsToTheNewPlayer) {
  const int32_t pad = qv::addInputSource(qv::INPUT_GAMEPAD, "Pad", "guid", qv::controllerPortNames(), false, -1, 0);
  step();
  run("pad = " + std::to_string(pad) + R"( setInputPorts({'jump'}, {'steer'}) setMaxPlayers(2)
         updateMapping(pad, {A = {'jump', repeatFrame = 5}, B = 'jump', ['L Stick X'] = 'steer'}))");
  step();
  auto input = [&](int32_t port, double value) { qv::queueInputChanges({{pad, port, value, time + 5}}); };
  constexpr int32_t kA = 0, kB = 1, kStickX = 21;

  run("assignSourceToPlayer(pad, 1)");  // "press Start to join"
  input(kA, 1);
  step();
  EXPECT_TRUE(truth("isHeld('jump', 1) and wasPressed('jump', 1) and not isHeld('jump', 0)"));
  int repeats = 0, seenByPlayer0 = 0;
  for (int i = 0; i < 12; ++i) {
    step();
    repeats += truth("wasPressed('jump', 1) and wasReleased('jump', 1) and isHeld('jump', 1)");
    seenByPlayer0 += truth("isHeld('jump', 0) or wasPressed('jump', 0)");
  }
  EXPECT_EQ(repeats, 2);  // 5 and 10 steps after the press
  EXPECT_EQ(seenByPlayer0, 0);
  input(kB, 1);
  step();
  input(kA, 0);
  step();
  EXPECT_TRUE(truth("isHeld('jump', 1)")) << "B still holds the port";
  input(kB, 0);
  step();
  EXPECT_TRUE(truth("not isHeld('jump', 1) and wasReleased('jump', 1) and not isHeld('jump', 0)"));

  // Held while it moves: let go on the old player's port, held on the new player's.
  input(kStickX, 0.6);
  input(kA, 1);
  step();
  run("assignSourceToPlayer(pad, 0)");
  EXPECT_EQ(number("getAxis('steer', 1)"), 0);
  EXPECT_EQ(number("getAxis('steer', 0)"), 0.6);
  EXPECT_TRUE(truth("isHeld('jump', 0) and not isHeld('jump', 1)"));
  run("assignInputToPlayer(pad, 'A', 1)");
  EXPECT_TRUE(truth("isHeld('jump', 1) and not isHeld('jump', 0)"));
  // Fewer players: the ports of player 1 drive player 0, with their mappings.
  run("setMaxPlayers(1)");
  EXPECT_TRUE(truth("isHeld('jump', 0)"));
  input(kA, 0);
  step();
  EXPECT_TRUE(truth("not isHeld('jump', 0) and wasReleased('jump', 0)"));
  // Given to a player the game does not have yet, the port drives nobody until it has.
  run("assignInputToPlayer(pad, 'A', 1)");
  input(kA, 1);
  step();
  EXPECT_TRUE(truth("not isHeld('jump', 0) and not isHeld('jump', 1)"));
  run("setMaxPlayers(2)");
  EXPECT_TRUE(truth("isHeld('jump', 1) and not isHeld('jump', 0)"));
  input(kA, 0);
  step();
  EXPECT_TRUE(truth("not isHeld('jump', 1) and wasReleased('jump', 1)"));
}

// A port given to another player by a script's update: the held state and the value move
// at once, and the edges of the move (the old player's release, the new player's press,
// both axes' changes) show in the next step, once, wherever in its update a game reads them.
TEST_F(LuaInput, APortMovedBetweenStepsShowsItsEdgesInTheNextStep) {
  const int32_t pad = qv::addInputSource(qv::INPUT_GAMEPAD, "Pad", "guid", qv::controllerPortNames(), false, -1, 0);
  step();
  run("pad = " + std::to_string(pad) + R"( setInputPorts({'jump'}, {'steer'}) setMaxPlayers(2)
         updateMapping(pad, {A = 'jump', ['L Stick X'] = 'steer'}))");
  step();
  constexpr int32_t kA = 0, kStickX = 21;
  qv::queueInputChanges({{pad, kA, 1, time + 5}, {pad, kStickX, 0.6, time + 5}});
  step();
  const char* const edges =
      "table.concat({tostring(wasPressed('jump', 0)), tostring(wasReleased('jump', 0)), tostring(wasHeld('jump', 0)),"
      " tostring(axisChanged('steer', 0)), '|', tostring(wasPressed('jump', 1)), tostring(wasReleased('jump', 1)),"
      " tostring(wasHeld('jump', 1)), tostring(axisChanged('steer', 1))}, ' ')";
  EXPECT_EQ(text(edges), "true false false true | false false false false");

  run("assignSourceToPlayer(pad, 1)");
  EXPECT_TRUE(truth("not isHeld('jump', 0) and isHeld('jump', 1) and getAxis('steer', 0) == 0 and getAxis('steer', 1) == 0.6"));
  EXPECT_EQ(text(edges), "true false false true | false false false false");  // still the step's own
  step();
  EXPECT_EQ(text(edges), "false true true true | true false false true");
  EXPECT_TRUE(truth("getAxisPrevious('steer', 0) == 0.6 and getAxisPrevious('steer', 1) == 0"));
  EXPECT_TRUE(truth("not isHeld('jump', 0) and isHeld('jump', 1)"));
  step();
  EXPECT_EQ(text(edges), "false false false false | false false true false");
  // Moved there and back within one update: nothing to show.
  run("assignSourceToPlayer(pad, 0) assignSourceToPlayer(pad, 1)");
  step();
  EXPECT_EQ(text(edges), "false false false false | false false true false");
}

TEST_F(LuaInput, SetMaxPlayersAndTheAbsentPlayer) {
  run("setInputPorts({'jump'}, {'x'}) setMaxPlayers(3)");
  EXPECT_EQ(qv::playerCount, 3);
  run("setMaxPlayers(0) setMaxPlayers(17) setMaxPlayers(0/0) setMaxPlayers('x')");
  EXPECT_EQ(qv::playerCount, 3);
  run("setMaxPlayers(256 + 2)");
  EXPECT_EQ(qv::playerCount, 2);
  EXPECT_FALSE(truth("isHeld('jump', 2)"));
  EXPECT_EQ(number("getAxis('x', 5)"), 0);
}

}  // namespace

namespace {

// The demo's controls, read from its start script: a controller's left stick and a
// keyboard's arrows both steer the scene, with the controller's stick past its dead zone.
TEST_F(LuaInput, TheDemosControlsMapKeysAndControllers) {
  const std::string script = qvtest::readFile(qvtest::sourceRoot() / "games/demo/scripts/main.lua");
  run("Self = {}");
  run(script);
  run("scene = {} Self.SetUpControls(scene)");
  const int32_t pad = qv::addInputSource(qv::INPUT_GAMEPAD, "Pad", "guid", qv::controllerPortNames(), false, -1, 0);
  step();
  EXPECT_EQ(text("getMapping(" + std::to_string(pad) + ")['L Stick X'][1]"), "move x");
  EXPECT_EQ(text("getMapping(2).Right"), "move x");
  qv::queueInputChanges({{pad, 22, -0.5, time + 5}, {pad, 21, 0.1, time + 5}});  // L Stick Y up, X at rest
  step();
  EXPECT_EQ(number("getAxis('move y')"), 0.5);  // SDL's stick y grows downward
  EXPECT_EQ(number("getAxis('move x')"), 0);
  key(SDL_SCANCODE_LEFT, 1);
  step();
  EXPECT_EQ(number("getAxis('move x')"), -1);
  EXPECT_EQ(lua.log().find("WARNING"), std::string::npos) << lua.log();
}

}  // namespace
