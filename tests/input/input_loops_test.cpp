// Both loops in this process, as the engine runs them: the event loop translates what SDL
// reports for a virtual controller and for pushed keys and mouse buttons, and the game
// loop's steps apply it to the players' ports, read by Lua from an update hook.
#include <SDL.h>

#include <memory>
#include <string>

#include "core/event_loop.h"
#include "core/frame_hooks.h"
#include "core/input_plug.h"
#include "core/quit_request.h"
#include "core/script_stop_watch.h"
#include "core/user_events.h"
#include "core/window.h"
#include "core/window_record.h"
#include "input/devices.h"
#include "lua_input_support.h"
#include "support/sdl_display.h"

namespace {

// How the pad becomes player 1, as games write it: `atStart` runs with the script,
// `joining` in the new-source function for the pad, `later` once the mapping update made
// there has been applied.
struct PadJoin {
  const char* name;
  const char* atStart;
  const char* joining;
  const char* later;
};

// The game thread's script: each step runs `Step`, which returns true when the test is
// over. Written and read only by the game thread once the loops run.
std::string gameScript(const PadJoin& join) {
  return std::string(R"(
  log = {}
  local phase, waited = 'attach', 0
  setInputPorts({'jump', 'shoot'}, {'steer'})
  )") + join.atStart + R"(
  setOnNewInputSource(function(id)
    local kind = getInputSourceType(id)
    if kind == INPUT_GAMEPAD then
      pad = id
      )" + join.joining + R"(
    elseif kind == INPUT_KEYBOARD then
      updateMapping(id, {Space = 'jump'})
    elseif kind == INPUT_MOUSE then
      updateMapping(id, {['Left Click'] = 'shoot'})
    end
  end)
  function Step(frame)
    waited = waited + 1
    if waited > 3000 then log[#log + 1] = 'gave up in ' .. phase return true end
    -- Two steps after the pad joined its mapping update has been applied.
    if pad then padSteps = (padSteps or 0) + 1 end
    if padSteps == 3 then
      )" + join.later + R"(
    end
    if phase == 'attach' then
      attachPad() phase = 'wait pad'
    elseif phase == 'wait pad' and pad and getMapping(pad).A == 'jump' and padSteps > 3 then
      movePad() phase = 'pad moved'
    elseif phase == 'pad moved' and isHeld('jump', 1) and getAxis('steer', 1) == -1 then
      log[#log + 1] = 'pad ' .. getLastInputName('steer', 1) .. ' ' .. tostring(wasPressed('jump', 1))
      pushKey() phase = 'key pushed'
    elseif phase == 'key pushed' and isHeld('jump') and isHeld('shoot') then
      log[#log + 1] = 'keyboard ' .. getLastInputName('jump') .. ', mouse ' .. getLastInputName('shoot')
      detachPad() phase = 'detached'
    elseif phase == 'detached' and #getInputSources() == 3 and not isHeld('jump', 1) then
      log[#log + 1] = 'pad gone, released ' .. tostring(wasReleased('jump', 1))
      return true
    end
    return false
  end
)";
}

int padIndex = -1;
SDL_Joystick* padJoystick = nullptr;

int attachPad(lua_State*) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Loop Pad";
  padIndex = SDL_JoystickAttachVirtualEx(&desc);
  return 0;
}

// The game thread may drive the virtual device: SDL locks its joysticks itself. A
// handle of our own keeps it open whatever the engine does with its handle.
int movePad(lua_State*) {
  padJoystick = SDL_JoystickOpen(padIndex);
  SDL_JoystickSetVirtualAxis(padJoystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualButton(padJoystick, SDL_CONTROLLER_BUTTON_A, 1);
  return 0;
}

int pushKey(lua_State*) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_SPACE;
  SDL_PushEvent(&key);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  SDL_PushEvent(&click);
  return 0;
}

int detachPad(lua_State*) {
  SDL_JoystickClose(padJoystick);
  SDL_JoystickDetachVirtual(padIndex);
  return 0;
}

void PrintTo(const PadJoin& join, std::ostream* out) { *out << join.name; }

class InputLoopsThreaded : public qvtest::LuaInputTest, public testing::WithParamInterface<PadJoin> {};

// A pad that joins mid-game as player 1, in the orders games use: the player count
// raised at the start, raised in the new-source function before the pad is assigned and
// mapped, or raised once the pad's mapping for the player it did not have yet is made.
const PadJoin kPadJoins[] = {
    {"CountAtStart", "setMaxPlayers(2)", "updateMapping(id, {A = 'jump', ['L Stick X'] = 'steer'}) assignSourceToPlayer(id, 1)",
     ""},
    {"CountWhenThePadJoins", "",
     "setMaxPlayers(2) assignSourceToPlayer(id, 1) updateMapping(id, {A = 'jump', ['L Stick X'] = 'steer'})", ""},
    {"CountRaisedLater", "", "assignSourceToPlayer(id, 1) updateMapping(id, {A = 'jump', ['L Stick X'] = 'steer'})",
     "setMaxPlayers(2)"},
};
INSTANTIATE_TEST_SUITE_P(PadJoins, InputLoopsThreaded, testing::ValuesIn(kPadJoins),
                         [](const testing::TestParamInfo<PadJoin>& info) { return std::string(info.param.name); });

TEST_P(InputLoopsThreaded, AVirtualControllerKeysAndClicksReachThePlayersPorts) {
  qvtest::useSharedDisplay();
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  if (qv::userEventType() == 0) {
    ASSERT_TRUE(qv::registerUserEventType());
  }
  SDL_SetEventFilter(qv::watchWindowSize, nullptr);
  qv::DisplaySettings settings;
  settings.title = "Input loops";
  std::unique_ptr<qv::WindowRecord> record(qv::createWindow(settings));
  ASSERT_NE(record, nullptr);
  qv::windowRecord.store(record.get());

  lua_register(lua.L, "attachPad", attachPad);
  lua_register(lua.L, "movePad", movePad);
  lua_register(lua.L, "pushKey", pushKey);
  lua_register(lua.L, "detachPad", detachPad);
  run(gameScript(GetParam()));

  qv::clearFrameHooks();
  lua_State* L = lua.L;
  qv::addUpdateHook({[L] {
                       lua_getglobal(L, "Step");
                       if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_toboolean(L, -1)) qv::requestQuit();
                       lua_pop(L, 1);
                     },
                     0});
  qv::gameRunning = 1;
  qv::runMainThread();  // returns once the game thread has been joined
  qv::endScriptStopWatch();  // as the engine's shutdown ends it
  qv::clearFrameHooks();
  qv::plugInput({});

  EXPECT_EQ(text("table.concat(log, '; ')"),
            "pad L Stick X true; keyboard Space, mouse Left Click; pad gone, released true");
  const std::string output = lua.log();
  EXPECT_NE(output.find("Controller added (index "), std::string::npos) << output;
  EXPECT_NE(output.find("Joystick removed (instance "), std::string::npos) << output;

  qv::windowRecord.store(nullptr);
  SDL_DestroyWindow(record->window);
  SDL_SetEventFilter(nullptr, nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
}

}  // namespace
