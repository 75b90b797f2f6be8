// qv_apifuzz: fuzzes the engine's whole Lua API. Each seed is one run of the real engine
// (headless: Xvfb, the software Vulkan device, OpenAL's null output) on a game whose
// script makes random calls with odd arguments to every global and class member. A
// finding prints the seed, shrinks the call sequence and writes it as a replay file.
//
//   qv_apifuzz [--seeds 1,2,3] [--fresh N] [--seconds S] [--steps N] [--calls N] [--out DIR]
//              [--engine PATH] [--minimise-runs N] [--hang-seconds S] [--no-validation]
//              [--log FILE] [--focus PATTERN]...
//   qv_apifuzz --replay FILE [--engine PATH] [--hang-seconds S]
//
// --steps sets the steps of a seed (300) and --calls the calls of each step (200);
// --hang-seconds the time after which a call or a step that has not ended is a hang (60);
// --log appends every engine run's output to FILE; --focus PATTERN (repeatable) fuzzes
// only the globals, classes and library functions whose names match the Lua pattern.
//
// The listed seeds run first, then N fresh ones (default 1); with --seconds, fresh seeds
// go on until that much time has passed. The exit status is 1 after a finding.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_driver.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qv_apifuzz [--seeds A,B,...] [--fresh N] [--seconds S] [--steps N] [--calls N] [--out DIR]\n"
               "                  [--engine PATH] [--minimise-runs N] [--hang-seconds S] [--no-validation]\n"
               "                  [--log FILE] [--focus PATTERN]...\n"
               "       qv_apifuzz --replay FILE [--engine PATH] [--hang-seconds S]\n");
  return 2;
}

std::vector<uint64_t> seedList(const std::string& text) {
  std::vector<uint64_t> seeds;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) seeds.push_back(std::stoull(item));
  return seeds;
}

int replayFile(const qvfuzz::DriverSettings& settings, const fs::path& file) {
  qvfuzz::CallSequence sequence;
  if (!qvfuzz::readReplay(qvtest::readFile(file), sequence)) {
    std::fprintf(stderr, "qv_apifuzz: %s is not a replay file\n", file.c_str());
    return 2;
  }
  const qvfuzz::RunReport report = qvfuzz::runReplay(settings, sequence);
  if (report.finding) {
    std::printf("%s\nqv_apifuzz: %s replays a finding: %s (%s)\n", report.result.output.c_str(), file.c_str(),
                report.finding->kind.c_str(), report.finding->evidence.c_str());
    return 1;
  }
  std::printf("qv_apifuzz: %s replays without a finding (%zu calls)\n", file.c_str(), sequence.callCount());
  return 0;
}

int report(const qvfuzz::DriverSettings& settings, uint64_t seed, const qvfuzz::RunReport& run, const fs::path& out) {
  const qvfuzz::Finding& finding = *run.finding;
  // The run's own output first: the sanitizer's report and the engine's last lines.
  std::printf("%s\n", run.result.output.c_str());
  std::printf("qv_apifuzz: seed %llu: %s (%s) after %zu calls\n", static_cast<unsigned long long>(seed),
              finding.kind.c_str(), finding.evidence.c_str(), run.calls.callCount());
  std::fflush(stdout);
  qvfuzz::CallSequence smallest = qvfuzz::minimise(settings, run.calls, finding);
  smallest.comments = {"Found by qv_apifuzz with seed " + std::to_string(seed) + ": " + finding.kind + ".",
                       finding.evidence, "Replay: qv_apifuzz --replay <this file>"};
  fs::create_directories(out);
  const fs::path file = out / ("apifuzz-seed-" + std::to_string(seed) + ".lua");
  qvtest::writeFile(file, qvfuzz::writeReplay(smallest));
  std::printf("qv_apifuzz: seed %llu: %zu calls still show it, written to %s\n",
              static_cast<unsigned long long>(seed), smallest.callCount(), file.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qvfuzz::DriverSettings settings;
  settings.engine = QV_APIFUZZ_ENGINE;
  settings.note = [](const std::string& text) { std::printf("qv_apifuzz: %s\n", text.c_str()); std::fflush(stdout); };
  std::vector<uint64_t> seeds;
  int fresh = 1;
  double seconds = 0;
  fs::path out = "apifuzz-findings", replay;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seeds" && hasValue) seeds = seedList(argv[++i]);
    else if (arg == "--fresh" && hasValue) fresh = std::atoi(argv[++i]);
    else if (arg == "--seconds" && hasValue) seconds = std::atof(argv[++i]);
    else if (arg == "--steps" && hasValue) settings.steps = std::atoi(argv[++i]);
    else if (arg == "--calls" && hasValue) settings.callsPerStep = std::atoi(argv[++i]);
    else if (arg == "--hang-seconds" && hasValue) settings.hangSeconds = std::atof(argv[++i]);
    else if (arg == "--out" && hasValue) out = argv[++i];
    else if (arg == "--engine" && hasValue) settings.engine = argv[++i];
    else if (arg == "--minimise-runs" && hasValue) settings.minimiseRuns = std::atoi(argv[++i]);
    else if (arg == "--replay" && hasValue) replay = argv[++i];
    else if (arg == "--no-validation") settings.validation = false;
    else if (arg == "--log" && hasValue) settings.log = argv[++i];
    else if (arg == "--focus" && hasValue) settings.focus.push_back(argv[++i]);
    else return usage();
  }
  if (!replay.empty()) return replayFile(settings, replay);

  std::random_device device;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  for (size_t index = 0;; ++index) {
    uint64_t seed = 0;
    if (index < seeds.size()) {
      seed = seeds[index];
    } else if (index < seeds.size() + static_cast<size_t>(fresh) || elapsed() < seconds) {
      seed = (uint64_t(device()) << 32 | device()) >> 1;
    } else {
      break;
    }
    const qvfuzz::RunReport run = qvfuzz::runSeed(settings, seed);
    if (run.finding) return report(settings, seed, run, out);
    // A run whose fuzzing blob stopped stepping (interrupted as idle, and ended cleanly) made
    // fewer calls than asked: said, so that a seed's reach is never overstated.
    const bool allSteps = run.result.hasLine("QVF: all steps made");
    std::printf("qv_apifuzz: seed %llu: %zu calls in %zu steps, no finding%s (%.0f s)\n",
                static_cast<unsigned long long>(seed), run.calls.callCount(), run.calls.steps.size(),
                allSteps ? "" : "; the steps stopped early", elapsed());
    std::fflush(stdout);
  }
  return 0;
}
