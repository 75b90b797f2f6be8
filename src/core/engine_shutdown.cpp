#include "core/engine_shutdown.h"

#include <SDL.h>

#include "audio/voices.h"
#include "core/script_stop_watch.h"
#include "input/input_plugin.h"
#include "physics/physics_space.h"
#include "resources/resource_loading.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/lua_state.h"
#include "script/script_host.h"
#include "script/script_interrupt.h"
#include "text/lua_lore.h"
#include "text/text_objects.h"

namespace qv {

// The order matters: scripts hear Deactivated while everything still works; what their
// Deactivated methods queue still runs; Lua is closed before the resource system stops,
// so the finalisers of its handles release their references, and the objects no
// finaliser freed go next, for the same reason; the resource system drains before its
// threads are joined and reports what is still loaded.
void shutdownEngine() {
  resetAllAudioSources();  // every sound stops before the scripts hear Deactivated
  if (lua_State* L = scriptHost.luaState) {
    // The scripts of the end share one budget: a Deactivated, a queued call or a finaliser
    // still running once it is spent is interrupted, and the shutdown goes on.
    beginShutdownScripts();
    {
      RunningScriptThread listed(L);
      deactivateAllBlobs(L);  // protected: an error is a warning
      flushCallQueue(L);      // protected call by call
    }
    forgetActiveBlobList();
    closeLuaState();  // the finalisers scripts set run in coroutines the hook reaches
    endShutdownScripts();
  }
  endScriptStopWatch();
  freeRemainingTexts();  // with their font references and bakes
  freeRemainingLoreReaders();
  // The game thread has ended and the event loop closed the devices.
  resetInput();
  freePhysicsSpace();  // with the bodies no finaliser freed
  stopResourceSystem();
  shutdownAudioDevice();
  SDL_QuitSubSystem(SDL_INIT_TIMER);
}

}  // namespace qv
