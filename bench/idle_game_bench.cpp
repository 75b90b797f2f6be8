// An idle game at 60 steps per second in a 1280 x 720 window: the engine process's CPU
// time (user plus system, every thread) over five seconds of running, as a share of one
// core. The game loop sleeps while it is ahead of its schedule; this shows that it never
// spins. Beside it, a game that clears and presents as fast as the loop allows: frames
// per second and CPU time per frame.
//
// Before them, the floor: a minimal program of its own that clears and presents the same
// window 60 times a second (floor/present_floor.h). The idle game's share is also given as
// its ratio to the floor, since most of an idle frame's cost is the software device's and
// the X connection's, which any program that shows a picture pays.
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
#include "floor_process.h"
#include "quick.h"

namespace fs = std::filesystem;

namespace {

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

// Waits until the process prints `running`, then measures five seconds of it (a quick run:
// two) and ends it with SIGINT. Returns its share of one core, or a negative value when it
// did not start, ended badly or (countDraws) drew no frames that were counted.
double measureRunning(benchmark::State& state, pid_t pid, int outFd, const std::string& running, bool countDraws) {
  std::string output;
  char buffer[4096];
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output.find(running) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    pollfd fd{outFd, POLLIN, 0};
    if (poll(&fd, 1, 200) > 0) {
      ssize_t got = read(outFd, buffer, sizeof buffer);
      if (got <= 0) break;
      output.append(buffer, size_t(got));
    }
  }
  if (output.find(running) == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(outFd);
    state.SkipWithError(("the program did not start:\n" + output).c_str());
    return -1;
  }
  // Let the start settle (the first frames, the loader threads going idle). A counted run
  // starts at a printed count and ends at a later one, however slowly the machine draws:
  // the game prints one every 50 frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  drain(outFd, output);
  const auto countDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (countDraws && lastDrawCount(output) < 0 && std::chrono::steady_clock::now() < countDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drain(outFd, output);
  }
  const long drawsBefore = lastDrawCount(output);
  const double before = qvbench::processCpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  // The pipe is read meanwhile, so a program that prints never blocks on it.
  const auto measured = std::chrono::seconds(qvbench::quickOr(2, 5));
  const auto longest = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() - start < measured ||
         (countDraws && drawsBefore >= 0 && lastDrawCount(output) <= drawsBefore &&
          std::chrono::steady_clock::now() < longest)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(countDraws ? 5 : 50));
    drain(outFd, output);
  }
  const double after = qvbench::processCpuSeconds(pid);
  drain(outFd, output);
  const long drawsAfter = lastDrawCount(output);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  drain(outFd, output);
  close(outFd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError(("the program ended with status " + std::to_string(status) + ":\n" + output).c_str());
    return -1;
  }

  const double share = (after - before) / wall;
  state.counters["cpu_share_of_one_core"] = share;
  state.counters["cpu_seconds"] = after - before;
  state.counters["cores"] = double(std::thread::hardware_concurrency());
  if (countDraws && drawsBefore >= 0 && drawsAfter > drawsBefore) {
    const double frames = double(drawsAfter - drawsBefore);
    state.counters["frames_per_second"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = 1000.0 * (after - before) / frames;
  } else if (countDraws) {
    state.SkipWithError(("no frames were counted:\n" + output).c_str());
    return -1;
  }
  return share;
}

qvbench::Xvfb& sharedXvfb() {
  static qvbench::Xvfb xvfb;
  return xvfb;
}

// The floor's share, measured before the idle game in the same run.
double floorShare = -1;

double runGame(benchmark::State& state, const char* gameFolder, const std::string& running, bool countDraws) {
  qvbench::Xvfb& xvfb = sharedXvfb();
  const fs::path root = fs::temp_directory_path() / ("qv-" + std::string(gameFolder) + "-" + std::to_string(getpid()));
  if (const std::string error = qvbench::installGame(root, gameFolder); !error.empty()) {
    state.SkipWithError(error.c_str());
    return -1;
  }
  double share = -1;
  for (auto _ : state) {
    const qvbench::EngineProcess engine = qvbench::startEngine(root, xvfb.display);
    share = measureRunning(state, engine.pid, engine.output, running, countDraws);
  }
  fs::remove_all(root);
  return share;
}

// The floor: what clearing and presenting a 1280 x 720 window 60 times a second costs on
// this device, in a program of its own paced by sleeping as the game loop is.
void BM_IdleFloorCpuShare(benchmark::State& state) {
  qvbench::Xvfb& xvfb = sharedXvfb();
  const fs::path root = fs::temp_directory_path() / ("qv-floor-" + std::to_string(getpid()));
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  for (auto _ : state) {
    std::chrono::steady_clock::time_point next;
    const qvbench::EngineProcess floor = qvbench::startFloorProcess(
        root, xvfb.display, floorbench::PresentFloor::kEngineOrder, "floor running",
        [&next](floorbench::PresentFloor& floor, long frames) {
          if (frames == 1) next = std::chrono::steady_clock::now();
          next += std::chrono::nanoseconds(1000000000 / 60);
          std::this_thread::sleep_until(next);
          floor.frame();
        });
    floorShare = measureRunning(state, floor.pid, floor.output, "floor running", false);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_IdleFloorCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleGameCpuShare(benchmark::State& state) {
  const double share = runGame(state, "idle_game", "idle game running", false);
  if (share > 0 && floorShare > 0) state.counters["ratio_to_floor"] = share / floorShare;
}
BENCHMARK(BM_IdleGameCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A game that clears a 1280 x 720 window and presents as fast as the loop allows.
void BM_ClearAndPresent(benchmark::State& state) { runGame(state, "present_game", "present game running", true); }
BENCHMARK(BM_ClearAndPresent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
