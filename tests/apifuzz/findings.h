#pragma once
// What counts as a finding of the API fuzzer in an engine run: the process killed or
// ending badly, a sanitizer's report, a step that hung past the bound, a message of the
// Vulkan validation layer, or an error in the fuzzing script itself. A Lua error of a call
// never is one.

#include <optional>
#include <string>
#include <string_view>

#include "support/engine_run.h"

namespace qvfuzz {

struct Finding {
  // Stable across runs of the same fault, so a minimised sequence can be checked to
  // show the same one: "AddressSanitizer: heap-buffer-overflow", "signal 11", "hang".
  std::string kind;
  std::string evidence;  // the line that shows it
};

// A hang is a run whose steps stalled: the driver interrupts such a run, and the engine
// then interrupts the Lua that runs (the warning names its line) and ends cleanly, or it
// ends without the line its last step prints (`lastStepLine`), or it is killed at its time
// limit (a hang inside the engine's own code, deaf to the interrupt). `stoppedByDriver`:
// the driver sent that interrupt.
std::optional<Finding> findingOf(const qvtest::EngineResult& result, bool stoppedByDriver = false,
                                 std::string_view lastStepLine = {});

}  // namespace qvfuzz
