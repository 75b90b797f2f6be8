#include "core/process.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/banner.h"
#include "core/display_settings.h"
#include "core/engine_shutdown.h"
#include "core/error_box.h"
#include "core/event_loop.h"
#include "core/game_files_startup.h"
#include "core/game_start.h"
#include "core/log.h"
#include "core/renderer_start.h"
#include "core/save_folder.h"
#include "core/startup_worker.h"
#include "core/stop_signal.h"
#include "core/user_events.h"
#include "core/version.h"
#include "core/window.h"
#include "core/window_record.h"
#include "graphics/game_size.h"
#include "graphics/materials.h"
#include "graphics/vulkan/device.h"
#include "platform/display_loss.h"
#include "platform/paths.h"
#include "resources/resource_registry.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"
#include "script/script_host.h"

namespace qv {
namespace {

// The folder part of a path: the text before its last "/" or "\\", or "." when it has none.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

void enterExecutableFolder() {
  std::string exePath = executablePath();
  if (exePath.empty()) logError("Exe path fail");
  if (!changeWorkingDirectory(folderOf(exePath))) logError("Exe path fail");
}

// One open-device command per joystick present, waiting in SDL's queue until the event
// loop runs. The count is asked again before each push; SDL's error value (negative)
// pushes nothing.
void openJoysticksPresent() {
  for (int index = 0; index < SDL_NumJoysticks(); ++index) postOpenDevice(index);
}

// Everything the road opens, so the shutdown sequence can close exactly that.
struct ProcessState {
  StartupWorker worker;
  std::string saveRoot;
  std::string bootErrorText;
  std::unique_ptr<GameSetup> setup;
  int exitCode = 0;
};

// Step 14: the same ending after a normal run and after every failure from SDL video on.
int shutdownSequence(ProcessState& state) {
  if (!state.worker.waited()) state.worker.wait();
  shutdownEngine();
  // A Deactivated method may have posted window commands (a title, say) after the event
  // loop ended: their payloads are freed before SDL's queue goes away with its subsystems.
  discardQueuedUserEvents();

  if (WindowRecord* record = windowRecord.load()) {
    // Also after a failed renderer set-up: it removes only what was made.
    shutdownGraphics();
    if (record->window) SDL_DestroyWindow(record->window);
    windowRecord.store(nullptr);
    delete record;
  }
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);

  if (state.setup) {
    GameSetup* published = state.setup.get();
    currentSetup.compare_exchange_strong(published, nullptr);
    destroyGameSetup(*state.setup);
    state.setup.reset();
  }
  unmountGameSources();

  endStopSignalAnswers();
  printLine(kClosingLine);
  return state.exitCode;
}

}  // namespace

int runProcess() {
  // Before any thread starts, so that none takes a stop signal but the watcher; SDL's own
  // handlers would only queue a quit that nobody reads while a box or a script blocks.
  watchForStopSignals();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  for (const std::string& line : bannerLines()) printLine(line);

  if (SDL_InitSubSystem(SDL_INIT_TIMER) < 0) return 1;
  std::srand(SDL_GetTicks());

  ProcessState state;
  state.worker.start();

  enterExecutableFolder();
  readMachineConfiguration();

  state.saveRoot = deriveSaveRoot(userDataFolder());
  state.setup = mountGameFiles(state.saveRoot, state.bootErrorText);
  if (!state.setup) {
    // Not even the logo game could be read: nothing was started that needs more than
    // the worker's end and the engine's shutdown.
    state.worker.wait();
    shutdownEngine();
    unmountGameSources();
    endStopSignalAnswers();
    printLine(kClosingLine);
    return 1;
  }

  // The window's title until a script sets one; full screen and the device from the
  // machine configuration, the sizes and flags from the game's setup.
  DisplaySettings display;
  display.title = kDefaultCaption;
  fillDisplaySettings(display, *state.setup);

  // The engine's window is often not in front (always so under test): without the hint
  // SDL drops joystick and controller input while no window of ours has the focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
    logVideoError();
    // Without video the game cannot run: report it to whatever started the engine.
    state.exitCode = 1;
    return shutdownSequence(state);
  }
  watchDisplayLoss();

  // Without the engine's event type no window command, the end request included, could
  // ever arrive: endGame would leave the game thread stopped and the event loop waiting.
  if (!registerUserEventType()) {
    logError("OOM");
    state.exitCode = 1;
    return shutdownSequence(state);
  }
  SDL_SetEventFilter(watchWindowSize, nullptr);
  openJoysticksPresent();

  windowRecord.store(createWindow(display));
  if (!windowRecord.load()) {
    state.exitCode = 1;
    return shutdownSequence(state);
  }

  if (!startRenderer(*windowRecord.load())) {
    state.exitCode = 1;
    return shutdownSequence(state);
  }

  if (!state.worker.wait()) {
    state.exitCode = 1;
    return shutdownSequence(state);
  }

  // From here the Lua state is the main thread's until the game thread starts.
  // When the logo game runs in place of the game, its scripts can tell why.
  publishLoadErrors(scriptHost.luaState, state.bootErrorText);
  registerBuiltinMaterials();
  startGame(state.setup.get());
  holdUpscaleMaterial(findOrCreateResource("Material", "*PixelUpscale2DScreen"));
  runMainThread();
  if (startScriptFailed.load()) state.exitCode = 1;

  return shutdownSequence(state);
}

}  // namespace qv
