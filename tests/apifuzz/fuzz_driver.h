#pragma once
// The API fuzzer's driver: runs the fuzzing game for a seed on an engine built with the
// introspection natives, tells a finding from a run that went well, shrinks the finding's
// call sequence by dropping calls while the same finding remains, and replays sequences.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call_sequence.h"
#include "findings.h"
#include "support/engine_run.h"

namespace qvfuzz {

struct DriverSettings {
  std::filesystem::path engine;  // an engine with the introspection natives
  int steps = 300;               // steps a seed runs (each a batch in Update and Draw)
  int callsPerStep = 200;        // calls of a step, shared between its Update and Draw
  // A step that has not ended after this long is a hang (generous: ASan on busy cores),
  // and so is an engine that has not ended this long after it was then interrupted.
  double hangSeconds = 60;
  // Replays a minimisation may spend; the first tries are the cheapest.
  int minimiseRuns = 24;
  bool validation = true;  // the Khronos validation layer on every run
  std::filesystem::path log;  // when set, every run's output is appended to it
  // Lua patterns: only the globals and classes whose names match one are fuzzed.
  std::vector<std::string> focus;
  std::function<void(const std::string&)> note = [](const std::string&) {};
};

struct RunReport {
  std::optional<Finding> finding;
  qvtest::EngineResult result;
  CallSequence calls;  // what the run printed, up to the last call made
};

// The fuzzing game's start script for a seed.
std::string fuzzScript(uint64_t seed, int steps, int callsPerStep, const std::vector<std::string>& focus = {});
// The replaying game's start script for a sequence.
std::string replayScript(const CallSequence& sequence);

RunReport runSeed(const DriverSettings& settings, uint64_t seed);
RunReport runReplay(const DriverSettings& settings, const CallSequence& sequence);

// The smallest sequence found within the settings' runs that still gives a finding of
// the same kind (the original when nothing smaller does).
CallSequence minimise(const DriverSettings& settings, const CallSequence& sequence, const Finding& finding);

}  // namespace qvfuzz
