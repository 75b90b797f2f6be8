#pragma once
// The Vulkan layers that watch an engine run, and the proof that they ran: the loader skips
// a layer named in VK_INSTANCE_LAYERS that it cannot find without a word, and a run that
// prints no validation error under a layer that never loaded has checked nothing.

#include <memory>
#include <string>
#include <vector>

#include "support/engine_run.h"

namespace qvtest {

// Which layers a run asks for, and what its process was seen to load.
class LayerWatch {
 public:
  // The run's layers: the validation layer (with synchronization validation when asked),
  // and with `transferFamily` the tests' layer that gives the device a transfer-only queue
  // family, stacked below the validation layer so that it validates the engine's view.
  // Installs an `alongside` that reads the process's memory map (any earlier one still runs).
  LayerWatch(EngineRun& run, bool synchronization, bool transferFamily = false);

  // What shows that an asked layer did not run: its library never seen mapped into the
  // engine's process, and for the transfer family no line of the layer about the device it
  // made. "" when every asked layer ran.
  std::string notRun(const EngineResult& result) const;

 private:
  struct Seen;
  std::shared_ptr<Seen> seen_;
  bool transferFamily_;
};

// The environment that stacks the transfer-family layer below the validation layer, for a
// process (this one, for in-process tests) that sets it before its Vulkan instance is made.
std::vector<std::pair<std::string, std::string>> transferFamilyEnvironment(bool synchronization);

// The line the transfer-family layer prints when it made a device with the extra family.
extern const char* const kTransferFamilyLine;

// Whether this process has a library whose file name holds `name` mapped.
bool processMapsLibrary(int pid, const std::string& name);

}  // namespace qvtest
