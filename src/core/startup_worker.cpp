#include "core/startup_worker.h"

#include "core/frame_hooks.h"
#include "core/log.h"
#include "resources/resource_loading.h"

namespace qv {

bool initEngine() {
  // The order of start-up, one line per subsystem, as each one is built:
  // Lua state and sandbox, the API registrars, the resource kinds, the audio device,
  // the loader threads.
  addDrawHook({rotateLogRepeats, 10});
  startResourceSystem();
  return true;
}

void StartupWorker::start() { future_ = std::async(std::launch::async, initEngine); }

bool StartupWorker::wait() {
  if (!waited_) {
    waited_ = true;
    result_ = future_.get();
  }
  return result_;
}

}  // namespace qv
