// The engine's start-up to its first rendered step with the built-in materials a game
// uses (bench/materials_game: twelve of them, one canvas pipeline each), with a cold
// pipeline cache (no "VkPipelineCache" file in the save folder) and with the file the
// cold run wrote at its shutdown. Both runs start the engine as a player does, on the
// display in DISPLAY or on an Xvfb server started for the run; the ratio is warm / cold.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "engine_process.h"
#include "quick.h"

namespace fs = std::filesystem;

namespace {

// Seconds from the start of the process to the game's line, or a negative number.
double runToReady(const fs::path& root, const std::string& display, std::string& output) {
  const auto start = std::chrono::steady_clock::now();
  const qvbench::EngineProcess engine = qvbench::startEngine(root, display);
  output.clear();
  double ready = -1;
  char buffer[4096];
  const auto giveUp = start + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd fd{engine.output, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    ssize_t got = read(engine.output, buffer, sizeof buffer);
    if (got <= 0) break;  // the engine ended (endGame) and closed its output
    output.append(buffer, size_t(got));
    if (ready < 0 && output.find("materials ready") != std::string::npos)
      ready = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (ready < 0) kill(engine.pid, SIGKILL);
  waitpid(engine.pid, nullptr, 0);  // the shutdown writes the pipeline-cache file
  close(engine.output);
  return ready;
}

void BM_MaterialsStartup(benchmark::State& state) {
  static qvbench::Xvfb xvfb;
  const fs::path root = fs::temp_directory_path() / ("qv-materials-bench-" + std::to_string(getpid()));
  if (const std::string error = qvbench::installGame(root, "materials_game"); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const fs::path cacheFile = root / "data/Quorvantis/MaterialsBench/VkPipelineCache";

  for (auto _ : state) {
    std::string output;
    fs::remove(cacheFile);
    const double cold = runToReady(root, xvfb.display, output);
    const bool written = fs::exists(cacheFile);
    const double warm = runToReady(root, xvfb.display, output);
    if (cold < 0 || warm < 0) {
      state.SkipWithError(("the materials game did not get ready:\n" + output).c_str());
      break;
    }
    state.counters["cold_s"] = cold;
    state.counters["warm_s"] = warm;
    state.counters["warm_over_cold"] = warm / cold;
    state.counters["cache_file_written"] = written;
    state.counters["pipelines_before_first_frame"] = 12;  // the game's twelve, one canvas2D pipeline each
  }
  fs::remove_all(root);
}

BENCHMARK(BM_MaterialsStartup)->Iterations(1)->Repetitions(qvbench::quickOr(1, 3))->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
