// An idle game at 60 steps per second in a 1280 x 720 window: the engine process's CPU
// time (user plus system, every thread) over five seconds of running, as a share of one
// core. The game loop sleeps while it is ahead of its schedule; this shows that it never
// spins. Beside it, a game that clears and presents as fast as the loop allows: frames
// per second and CPU time per frame.
//
// The engine runs as a player starts it (engine_process.h), with the idle game
// (bench/idle_game, one blob with an empty Update) packed by qvpack here.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine_process.h"

namespace fs = std::filesystem;

namespace {

// user + system time of a process, in seconds, from /proc.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The last "draws N" the game printed, or -1.
long lastDrawCount(const std::string& output) {
  size_t at = output.rfind("draws ");
  if (at == std::string::npos) return -1;
  return std::strtol(output.c_str() + at + 6, nullptr, 10);
}

// Reads what the engine printed so far, without waiting.
void drain(int fd, std::string& output) {
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    output.append(buffer, size_t(got));
  }
}

void runGame(benchmark::State& state, const char* gameFolder, const std::string& running, bool countDraws) {
  static qvbench::Xvfb xvfb;
  const fs::path root = fs::temp_directory_path() / ("qv-" + std::string(gameFolder) + "-" + std::to_string(getpid()));
  if (const std::string error = qvbench::installGame(root, gameFolder); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }

  for (auto _ : state) {
    const qvbench::EngineProcess engine = qvbench::startEngine(root, xvfb.display);
    const pid_t pid = engine.pid;
    // Wait for the idle game's blob to be active, then measure five seconds of running.
    std::string output;
    char buffer[4096];
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.find(running) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
      pollfd fd{engine.output, POLLIN, 0};
      if (poll(&fd, 1, 200) > 0) {
        ssize_t got = read(engine.output, buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, size_t(got));
      }
    }
    if (output.find(running) == std::string::npos) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError(("the idle game did not start:\n" + output).c_str());
      break;
    }
    // Let the start settle (the first frames, the loader threads going idle).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    drain(engine.output, output);
    const long drawsBefore = lastDrawCount(output);
    const double before = processCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    // The pipe is read meanwhile, so a game that prints never blocks on it.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      drain(engine.output, output);
    }
    const double after = processCpuSeconds(pid);
    drain(engine.output, output);
    const long drawsAfter = lastDrawCount(output);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(engine.output);

    state.counters["cpu_share_of_one_core"] = (after - before) / wall;
    state.counters["cpu_seconds"] = after - before;
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    if (countDraws && drawsBefore >= 0 && drawsAfter > drawsBefore) {
      const double frames = double(drawsAfter - drawsBefore);
      state.counters["frames_per_second"] = frames / wall;
      state.counters["cpu_ms_per_frame"] = 1000.0 * (after - before) / frames;
    }
  }
  fs::remove_all(root);
}

void BM_IdleGameCpuShare(benchmark::State& state) { runGame(state, "idle_game", "idle game running", false); }
BENCHMARK(BM_IdleGameCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A game that clears a 1280 x 720 window and presents as fast as the loop allows.
void BM_ClearAndPresent(benchmark::State& state) { runGame(state, "present_game", "present game running", true); }
BENCHMARK(BM_ClearAndPresent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
