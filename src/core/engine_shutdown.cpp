#include "core/engine_shutdown.h"

#include "resources/resource_loading.h"

namespace qv {

void shutdownEngine() {
  // In order, as each subsystem is built: stop all voices, deactivate every blob, flush
  // the call queue, close Lua, free the physics space, drain and join the loader threads
  // and report what was left open, close the audio device.
  stopResourceSystem();
}

}  // namespace qv
