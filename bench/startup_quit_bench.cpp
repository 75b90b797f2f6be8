// The whole process of a game that presents one cleared frame and quits (bench/quit_game,
// an 800 x 600 window), from its start to its exit: what a player waits for before the
// first picture, plus the way out. Beside it, when LÖVE is installed and QV_LOVE_QUIT names
// a LÖVE program doing the same (a love.draw that clears and quits on its first call), that
// program on the same display, in pairs: engine, LÖVE, engine, LÖVE, ... so that whatever
// else loads the machine weighs on both alike. The figures are the medians of the wall and
// CPU times and of the pairs' ratios. Both use OpenAL's null output.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_process.h"
#include "quick.h"

namespace fs = std::filesystem;

namespace {

const int kPairs = qvbench::quickOr(1, 9);

struct RunTimes {
  double wall = -1;  // seconds, start to exit; negative when the run failed
  double cpu = 0;    // user + system seconds of the process and what it waited for
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Waits for `pid`, reading and dropping its output until it closes; the run's times.
RunTimes finish(pid_t pid, int output, std::chrono::steady_clock::time_point start) {
  char buffer[4096];
  while (read(output, buffer, sizeof buffer) > 0) {
  }
  close(output);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  RunTimes times;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return times;
}

RunTimes runEngine(const fs::path& root, const std::string& display) {
  const auto start = std::chrono::steady_clock::now();
  const qvbench::EngineProcess engine = qvbench::startEngine(root, display);
  return finish(engine.pid, engine.output, start);
}

RunTimes runLove(const std::string& program, const fs::path& root, const std::string& display) {
  const auto start = std::chrono::steady_clock::now();
  const qvbench::EngineProcess love = qvbench::startInRunEnvironment(root, display, "love", program);
  return finish(love.pid, love.output, start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_StartToFirstFrameAndQuit(benchmark::State& state) {
  static qvbench::Xvfb xvfb;
  const fs::path root = fs::temp_directory_path() / ("qv-quit-bench-" + std::to_string(getpid()));
  if (const std::string error = qvbench::installGame(root, "quit_game"); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const char* loveProgram = std::getenv("QV_LOVE_QUIT");
  const bool withLove = loveProgram && *loveProgram && std::system("command -v love >/dev/null 2>&1") == 0;

  for (auto _ : state) {
    std::vector<double> wall, cpu, loveWall, loveCpu, wallRatio, cpuRatio;
    for (int pair = 0; pair < kPairs; ++pair) {
      const RunTimes engine = runEngine(root, xvfb.display);
      if (engine.wall < 0) {
        state.SkipWithError("the quit game did not end with status 0");
        break;
      }
      wall.push_back(engine.wall);
      cpu.push_back(engine.cpu);
      if (!withLove) continue;
      const RunTimes love = runLove(loveProgram, root, xvfb.display);
      if (love.wall <= 0) continue;
      loveWall.push_back(love.wall);
      loveCpu.push_back(love.cpu);
      wallRatio.push_back(engine.wall / love.wall);
      cpuRatio.push_back(engine.cpu / love.cpu);
    }
    state.counters["engine_wall_s"] = median(wall);
    state.counters["engine_cpu_s"] = median(cpu);
    if (!loveWall.empty()) {
      state.counters["love_wall_s"] = median(loveWall);
      state.counters["love_cpu_s"] = median(loveCpu);
      state.counters["over_love_wall"] = median(wallRatio);
      state.counters["over_love_cpu"] = median(cpuRatio);
    }
  }
  fs::remove_all(root);
}

BENCHMARK(BM_StartToFirstFrameAndQuit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
