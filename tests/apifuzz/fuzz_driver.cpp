#include "fuzz_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "fixture_game.h"
#include "support/vulkan_layers.h"

namespace fs = std::filesystem;

namespace qvfuzz {
namespace {

std::string luaSource(const std::string& name) {
  const std::string text = qvtest::readFile(qvtest::sourceRoot() / "tests/apifuzz/lua" / name);
  if (text.empty()) throw std::runtime_error("cannot read tests/apifuzz/lua/" + name);
  return text;
}

std::string quoted(const std::string& text) {
  std::string lua = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') lua += '\\';
    lua += c;
  }
  return lua + "\"";
}

// Runs a script in the fixture game. Step markers in the output feed the hang bound: a
// run whose last marker is older than the bound is interrupted, and killed as hung when
// it does not end after that; an interrupted run that ends without `lastStepLine` (what
// its last step prints) hung too, however cleanly it ended. The bound starts at the first marker: the engine's start
// (slowest of all under the sanitizers on a busy machine) has the run's time limit.
RunReport runScript(const DriverSettings& settings, const std::string& script, const std::string& fixture,
                    double seconds, std::string_view lastStepLine) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = fixtureRun(folder, script, fixture);
  run.timeoutSeconds = seconds + settings.hangSeconds;
  run.interruptGraceSeconds = settings.hangSeconds;
  std::optional<qvtest::LayerWatch> layers;
  if (settings.validation) layers.emplace(run, false);
  // The test run's sanitizer options when none are set, so a run by hand reports alike
  // (with the harness's own option for the preloaded driver, which this replaces).
  const std::pair<const char*, std::string> sanitizerDefaults[] = {
      {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"},
      {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
      {"LSAN_OPTIONS", "suppressions=" + (qvtest::sourceRoot() / "tests/lsan.supp").string() + ":print_suppressions=0"},
  };
  for (const auto& [name, value] : sanitizerDefaults)
    if (std::getenv(name) == nullptr) run.env[name] = value;
  size_t scanned = 0;
  bool stopped = false;
  std::chrono::steady_clock::time_point lastProgress{};
  run.whileRunning = [&](const std::string& output) {
    const auto now = std::chrono::steady_clock::now();
    const size_t marker = output.rfind("QVF> ");
    if (marker != std::string::npos && marker + 1 > scanned) {
      scanned = marker + 1;
      lastProgress = now;
    }
    // Asked once: the run's interrupt is sent only once.
    stopped = scanned > 0 && std::chrono::duration<double>(now - lastProgress).count() > settings.hangSeconds;
    return stopped;
  };
  RunReport report;
  report.result = qvtest::runEngine(run, settings.engine);
  if (!settings.log.empty()) {
    std::ofstream log(settings.log, std::ios::app);
    log << report.result.output << "\n";
  }
  report.finding = findingOf(report.result, stopped, lastStepLine);
  // A run without the layer it asked for has checked nothing of what the layer checks.
  if (!report.finding && layers)
    if (std::string absent = layers->notRun(report.result); !absent.empty())
      report.finding = Finding{"validation layer absent", absent};
  report.calls = parseRunOutput(report.result.output);
  report.calls.fixture = fixture;
  return report;
}

bool sameFinding(const DriverSettings& settings, const CallSequence& sequence, const Finding& finding) {
  const RunReport report = runReplay(settings, sequence);
  return report.finding && report.finding->kind == finding.kind;
}

// Drops trailing calls the fault never reached: the last call printed is where it struck.
CallSequence upToLastCall(CallSequence sequence) {
  while (!sequence.steps.empty() && sequence.steps.back().calls.empty()) sequence.steps.pop_back();
  return sequence;
}

// A run's time limit: an engine run's, for its start and exit, and time for its steps and
// calls, generous for the slowest machine: a call is bounded by hangSeconds anyway.
double runSeconds(size_t steps, size_t calls) {
  return qvtest::engineRunSeconds() + double(steps) * 0.5 + double(calls) * 0.02;
}

// The calls of the first step (where the run opens its resources, which later calls are
// given) and of the last `count` steps.
std::vector<CallRef> firstAndLastSteps(const std::vector<CallRef>& calls, size_t stepCount, size_t count) {
  std::vector<CallRef> kept;
  for (const CallRef& ref : calls)
    if (ref.step == 0 || ref.step + count >= stepCount) kept.push_back(ref);
  return kept;
}

}  // namespace

std::string fuzzScript(uint64_t seed, int steps, int callsPerStep, const std::vector<std::string>& focus) {
  std::string header = "local SEED <const> = " + std::to_string(static_cast<int64_t>(seed)) + "\n";
  header += "local STEP_COUNT <const> = " + std::to_string(steps) + "\n";
  header += "local CALLS_PER_STEP <const> = " + std::to_string(std::max(callsPerStep, 2)) + "\n";
  header += "local RESOURCES <const> = {";
  for (const auto& [kind, name] : fixtureResources()) header += "{" + quoted(kind) + "," + quoted(name) + "},";
  header += "}\nlocal FOCUS <const> = {";
  for (const std::string& pattern : focus) header += quoted(pattern) + ",";
  header += "}\n";
  return luaSource("runtime.lua") + header + luaSource("fuzzer.lua");
}

std::string replayScript(const CallSequence& sequence) {
  return luaSource("runtime.lua") + writeReplay(sequence) + luaSource("replay.lua");
}

RunReport runSeed(const DriverSettings& settings, uint64_t seed) {
  const std::string script = fuzzScript(seed, settings.steps, settings.callsPerStep, settings.focus);
  return runScript(settings, script, "plain",
                   runSeconds(size_t(settings.steps), size_t(settings.steps) * size_t(settings.callsPerStep)),
                   "QVF: all steps made");
}

RunReport runReplay(const DriverSettings& settings, const CallSequence& sequence) {
  return runScript(settings, replayScript(sequence), sequence.fixture,
                   runSeconds(sequence.steps.size(), sequence.callCount()), "QVF: replay done");
}

CallSequence minimise(const DriverSettings& settings, const CallSequence& sequence, const Finding& finding) {
  CallSequence best = upToLastCall(sequence);
  std::vector<CallRef> calls = listCalls(best);
  int runs = 0;
  auto tryKeeping = [&](const std::vector<CallRef>& kept) {
    if (runs >= settings.minimiseRuns) return false;
    ++runs;
    const CallSequence candidate = upToLastCall(keepCalls(best, kept));
    const bool same = sameFinding(settings, candidate, finding);
    settings.note("minimising: " + std::to_string(kept.size()) + " calls " + (same ? "still fail" : "pass"));
    return same;
  };
  // Most faults strike in the last call alone. Others need what the steps just before
  // made: the last 1, 2, 4, ... steps with the first (each try as cheap as it is short).
  // Then delta debugging: drop one of n chunks at a time, halving the chunks when none
  // can go.
  if (calls.size() > 1 && tryKeeping({calls.back()})) {
    calls = {calls.back()};
  } else {
    const size_t stepCount = best.steps.size();
    for (size_t count = 1; count * 2 < stepCount && runs < settings.minimiseRuns; count *= 2) {
      std::vector<CallRef> window = firstAndLastSteps(calls, stepCount, count);
      if (window.size() < calls.size() && tryKeeping(window)) {
        calls = std::move(window);
        break;
      }
    }
    size_t chunks = 2;
    while (calls.size() > 1 && runs < settings.minimiseRuns) {
      const size_t size = (calls.size() + chunks - 1) / chunks;
      bool dropped = false;
      for (size_t start = 0; start < calls.size(); start += size) {
        std::vector<CallRef> kept(calls.begin(), calls.begin() + static_cast<long>(start));
        kept.insert(kept.end(), calls.begin() + static_cast<long>(std::min(start + size, calls.size())), calls.end());
        if (!kept.empty() && tryKeeping(kept)) {
          calls = kept;
          chunks = std::max<size_t>(chunks - 1, 2);
          dropped = true;
          break;
        }
      }
      if (!dropped) {
        if (size == 1) break;
        chunks = std::min(chunks * 2, calls.size());
      }
    }
  }
  // Steps left without calls go too when the fault stays without them.
  CallSequence smallest = upToLastCall(keepCalls(best, calls));
  CallSequence compact = smallest;
  std::erase_if(compact.steps, [](const Step& step) { return step.calls.empty(); });
  if (compact.steps.size() < smallest.steps.size() && runs < settings.minimiseRuns + 1 &&
      sameFinding(settings, compact, finding))
    return compact;
  return smallest;
}

}  // namespace qvfuzz
