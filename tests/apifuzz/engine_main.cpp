// The engine as it ships, plus the API fuzzer's introspection natives. They are added by
// an update hook that runs before the scripts' hook on the first step, because the Lua
// state is made by the start-up worker inside runProcess and is not there before.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "api_introspection.h"
#include "core/frame_hooks.h"
#include "core/process.h"
#include "script/script_host.h"

int main() {
  SDL_SetMainReady();
  qv::addUpdateHook({[registered = false]() mutable {
                       if (registered || qv::scriptHost.luaState == nullptr) return;
                       registered = true;
                       qvfuzz::registerIntrospection(qv::scriptHost.luaState);
                     },
                     -1000});
  return qv::runProcess();
}
