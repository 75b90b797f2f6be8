#pragma once
// What counts as a finding of the API fuzzer in an engine run: the process killed or
// ending badly, a sanitizer's report, a step that hung past the bound, a message of the
// Vulkan validation layer, or an error in the fuzzing script itself. A Lua error of a call
// never is one.

#include <optional>
#include <string>

#include "support/engine_run.h"

namespace qvfuzz {

struct Finding {
  // Stable across runs of the same fault, so a minimised sequence can be checked to
  // show the same one: "AddressSanitizer: heap-buffer-overflow", "signal 11", "hang".
  std::string kind;
  std::string evidence;  // the line that shows it
};

// A hang is a run killed at its time limit: the driver interrupts a run whose steps have
// stopped, and an engine that still answers then ends by itself.
std::optional<Finding> findingOf(const qvtest::EngineResult& result);

}  // namespace qvfuzz
