// The fixed cost of a frame: how long a frame of a game that draws nothing takes in a
// 1280 x 720 window, rendering as often as it can, against the least any Vulkan program
// pays to show such a frame here. The subjects, in turns in one run (round after round,
// each turn a fresh process), so that whatever else loads the machine weighs on all alike:
// - the present floor (floor/present_floor.h): acquire, clear, submit and present, with
//   the engine's swapchain settings and submission order, and nothing else; beside it the
//   same frame in one submission without the clock, the least a Vulkan program does;
// - the engine on an empty game locked at 640 x 360 (drawn into the game canvas, then
//   upscaled into the window) and on one unlocked at 1280 x 720 (drawn into the window);
// - when `love` is installed, LÖVE clearing a 640 x 360 canvas drawn twice as large, and
//   clearing the window itself, both without its frame sleep and without vsync.
// Each subject prints a line every 10 frames; a turn skips its first lines and times the
// rest as they arrive, in spans of 50 frames. The figures: the median time of a frame of
// each (over every span of every turn), its CPU time per frame, the X server's CPU time per frame
// while it ran (when the server is this benchmark's own), the ratios of the engine's
// medians to the floor's and to LÖVE's, and the load average at the start and the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "floor_process.h"
#include "quick.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBlock = 10;  // frames between two printed lines
// Printed lines per timed span. A line's time is taken when it is read, so two lines read
// at once (the benchmark kept off a busy core for a moment) would give one block of no time
// and one of two: a span of several blocks keeps that to its ends.
constexpr int kSpanLines = 5;

double loadAverage() {
  double load = -1;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  return load;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What one turn of a subject measured.
struct Turn {
  std::vector<double> spanMs;  // milliseconds per frame of each timed span
  double cpuMsPerFrame = 0;
  double serverMsPerFrame = -1;
  std::string error;
};

// Reads the subject's lines until `ready` has been printed, skips `warmBlocks` printed
// counts and times `timedSpans` spans after them (at least `leastSeconds`), then ends the
// process with SIGINT (SDL makes it a quit) and waits for it.
Turn measureTurn(pid_t pid, int outFd, pid_t server, const std::string& ready, int warmBlocks, int timedSpans,
                 double leastSeconds) {
  using Clock = std::chrono::steady_clock;
  Turn turn;
  std::string output, pending;
  bool seenReady = false;
  int counts = 0;
  long firstFrames = -1, spanFrames = -1;
  Clock::time_point spanStart{}, firstTime{};
  double cpuBefore = 0, serverBefore = 0;
  const auto giveUp = Clock::now() + std::chrono::seconds(120);
  bool ended = false;
  while (Clock::now() < giveUp) {
    pollfd fd{outFd, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(outFd, buffer, sizeof buffer);
    const auto now = Clock::now();
    if (got <= 0) {
      ended = true;
      break;
    }
    output.append(buffer, size_t(got));
    pending.append(buffer, size_t(got));
    bool done = false;
    for (size_t line = pending.find('\n'); line != std::string::npos && !done; line = pending.find('\n')) {
      const std::string text = pending.substr(0, line);
      pending.erase(0, line + 1);
      if (!seenReady) {
        seenReady = text.find(ready) != std::string::npos;
        continue;
      }
      if (text.rfind("frames ", 0) != 0) continue;
      const long frames = std::strtol(text.c_str() + 7, nullptr, 10);
      ++counts;
      if (counts == warmBlocks) {
        firstFrames = spanFrames = frames;
        firstTime = spanStart = now;
        cpuBefore = qvbench::processCpuSeconds(pid);
        if (server > 0) serverBefore = qvbench::processCpuSeconds(server);
      } else if (counts > warmBlocks && (counts - warmBlocks) % kSpanLines == 0) {
        turn.spanMs.push_back(std::chrono::duration<double, std::milli>(now - spanStart).count() /
                              double(frames - spanFrames));
        spanStart = now;
        spanFrames = frames;
        const double seconds = std::chrono::duration<double>(now - firstTime).count();
        if (int(turn.spanMs.size()) >= timedSpans && seconds >= leastSeconds) {
          const double timedFrames = double(frames - firstFrames);
          turn.cpuMsPerFrame = 1000 * (qvbench::processCpuSeconds(pid) - cpuBefore) / timedFrames;
          if (server > 0) turn.serverMsPerFrame = 1000 * (qvbench::processCpuSeconds(server) - serverBefore) / timedFrames;
          done = true;
        }
      }
    }
    if (done) break;
  }
  if (!ended) kill(pid, SIGINT);
  // The pipe is read to its end, so a process that prints while it ends never blocks.
  const auto endBy = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    char buffer[4096];
    pollfd fd{outFd, POLLIN, 0};
    if (poll(&fd, 1, 200) > 0) {
      const ssize_t got = read(outFd, buffer, sizeof buffer);
      if (got <= 0) break;
      output.append(buffer, size_t(got));
    }
    if (Clock::now() > endBy) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(outFd);
  waitpid(pid, &status, 0);
  if (!seenReady || int(turn.spanMs.size()) < timedSpans)
    turn.error = "it did not run its frames:\n" + output;
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    turn.error = "it ended with status " + std::to_string(status) + ":\n" + output;
  return turn;
}

// The floor clears and presents as fast as it can and prints the count every 10 frames.
qvbench::EngineProcess startFloor(const fs::path& root, const std::string& display,
                                  floorbench::PresentFloor::Submission submission) {
  return qvbench::startFloorProcess(root, display, submission, "present floor running",
                                    [](floorbench::PresentFloor& floor, long frames) {
                                      floor.frame();
                                      if (frames % kBlock == 0) {
                                        std::printf("frames %ld\n", frames);
                                        std::fflush(stdout);
                                      }
                                    });
}

// A LÖVE program of the same empty frame, written into `folder`: a 1280 x 720 window
// without vsync, a loop without love.run's sleep, and (`canvas`) a 640 x 360 canvas
// cleared and drawn twice as large, as the engine's locked game size is drawn.
void writeLoveProgram(const fs::path& folder, bool canvas) {
  fs::create_directories(folder);
  std::ofstream(folder / "conf.lua") << "function love.conf(t)\n"
                                        "  t.window.width, t.window.height, t.window.vsync = 1280, 720, 0\n"
                                        "end\n";
  std::ofstream main(folder / "main.lua");
  main << "local canvas = " << (canvas ? "true" : "false") << "\n"
       << "function love.run()\n"
          "  if canvas then canvas = love.graphics.newCanvas(640, 360) end\n"
          "  print(\"love empty frame running\")\n"
          "  local frames = 0\n"
          "  return function()\n"
          "    love.event.pump()\n"
          "    for name in love.event.poll() do if name == \"quit\" then return 0 end end\n"
          "    love.graphics.origin()\n"
          "    if canvas then\n"
          "      love.graphics.setCanvas(canvas)\n"
          "      love.graphics.clear(0, 0, 0, 1)\n"
          "      love.graphics.setCanvas()\n"
          "      love.graphics.clear(0, 0, 0, 1)\n"
          "      love.graphics.draw(canvas, 0, 0, 0, 2, 2)\n"
          "    else\n"
          "      love.graphics.clear(0, 0, 0, 1)\n"
          "    end\n"
          "    love.graphics.present()\n"
          "    frames = frames + 1\n"
          "    if frames % "
       << kBlock
       << " == 0 then print(\"frames \" .. frames); io.stdout:flush() end\n"
          "  end\n"
          "end\n";
}

struct Subject {
  std::string name;
  std::string ready;  // the line it prints once it runs
  std::function<qvbench::EngineProcess()> start;
  std::vector<double> spanMs, cpuMs, serverMs;
};

void BM_EmptyFrameAgainstFloor(benchmark::State& state) {
  static qvbench::Xvfb xvfb;
  const fs::path root = fs::temp_directory_path() / ("qv-frame-cost-" + std::to_string(getpid()));
  const fs::path locked = root / "locked", unlocked = root / "unlocked", floorRoot = root / "floor";
  for (const auto& [folder, game] : {std::pair{locked, "empty_locked_game"}, std::pair{unlocked, "empty_game"}})
    if (const std::string error = qvbench::installGame(folder, game); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  fs::create_directories(floorRoot / "runtime");
  fs::permissions(floorRoot / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const std::string display = xvfb.display;

  std::vector<Subject> subjects;
  subjects.push_back({"floor", "present floor running",
                      [&] { return startFloor(floorRoot, display, floorbench::PresentFloor::kEngineOrder); }, {}, {},
                      {}});
  subjects.push_back({"floor_one_submit", "present floor running",
                      [&] { return startFloor(floorRoot, display, floorbench::PresentFloor::kOneSubmit); }, {}, {},
                      {}});
  subjects.push_back({"engine_locked", "empty game running",
                      [&] { return qvbench::startEngine(locked, display); }, {}, {}, {}});
  subjects.push_back({"engine_unlocked", "empty game running",
                      [&] { return qvbench::startEngine(unlocked, display); }, {}, {}, {}});
  if (std::system("command -v love >/dev/null 2>&1") == 0) {
    for (const bool canvas : {true, false}) {
      const fs::path program = root / (canvas ? "love-canvas" : "love-window");
      writeLoveProgram(program, canvas);
      subjects.push_back({canvas ? "love_canvas" : "love_window", "love empty frame running",
                          [&, program] { return qvbench::startInRunEnvironment(floorRoot, display, "love", program); },
                          {},
                          {},
                          {}});
    }
  }

  // A quick run: one short turn each, which still goes through every subject.
  const int rounds = qvbench::quickOr(1, 5);
  const int warmBlocks = qvbench::quickOr(1, 5), timedSpans = qvbench::quickOr(1, 6);
  const double leastSeconds = qvbench::quickOr(0.0, 3.0);
  const double loadBefore = loadAverage();
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (Subject& subject : subjects) {
        const qvbench::EngineProcess process = subject.start();
        Turn turn = measureTurn(process.pid, process.output, xvfb.pid, subject.ready, warmBlocks, timedSpans,
                                leastSeconds);
        if (!turn.error.empty()) {
          state.SkipWithError((subject.name + ": " + turn.error).c_str());
          fs::remove_all(root);
          return;
        }
        subject.spanMs.insert(subject.spanMs.end(), turn.spanMs.begin(), turn.spanMs.end());
        subject.cpuMs.push_back(turn.cpuMsPerFrame);
        if (turn.serverMsPerFrame >= 0) subject.serverMs.push_back(turn.serverMsPerFrame);
      }
    }
  }
  std::map<std::string, double> medians;
  for (const Subject& subject : subjects) {
    medians[subject.name] = median(subject.spanMs);
    state.counters[subject.name + "_ms"] = medians[subject.name];
    state.counters[subject.name + "_cpu_ms"] = median(subject.cpuMs);
    if (!subject.serverMs.empty()) state.counters[subject.name + "_xserver_cpu_ms"] = median(subject.serverMs);
  }
  for (const char* engine : {"engine_locked", "engine_unlocked"}) {
    state.counters[std::string(engine) + "_over_floor"] = medians[engine] / medians["floor"];
    if (medians.count("love_canvas"))
      state.counters[std::string(engine) + "_over_love_canvas"] = medians[engine] / medians["love_canvas"];
  }
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadAverage();
  fs::remove_all(root);
}
BENCHMARK(BM_EmptyFrameAgainstFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
