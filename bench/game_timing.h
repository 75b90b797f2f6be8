#pragma once
// Timing phases of a game run by the engine itself: the game prints "BENCH <phase> start"
// and "BENCH <phase> end <frames>" lines, and each phase's time is taken when its lines
// arrive. The engine runs as a player starts it (engine_process.h).

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "engine_process.h"
#include "quick.h"

namespace qvbench {

struct Phase {
  double seconds = 0;
  double frames = 0;
  double msPerFrame() const { return frames > 0 ? seconds * 1000 / frames : 0; }
};

struct GameTiming {
  std::map<std::string, Phase> phases;
  std::string error;  // empty when the game ran to its end
  std::string output;
};

// Milliseconds per frame of a phase over all its timed blocks ("tiles1", "tiles2", ...);
// 0 when it has none.
inline double phaseMsPerFrame(const GameTiming& timing, const std::string& phase) {
  double seconds = 0, frames = 0;
  for (const auto& [name, block] : timing.phases)
    if (name.size() > phase.size() && name.compare(0, phase.size(), phase) == 0 &&
        name.find_first_not_of("0123456789", phase.size()) == std::string::npos) {
      seconds += block.seconds;
      frames += block.frames;
    }
  return frames > 0 ? seconds * 1000 / frames : 0;
}

// Packs bench/<game> and runs it until it ends (at most `limitSeconds`).
inline GameTiming runTimedGame(const std::string& game, int limitSeconds = 120) {
  static Xvfb xvfb;
  GameTiming timing;
  const fs::path root = fs::temp_directory_path() / ("qv-" + game + "-" + std::to_string(getpid()));
  timing.error = installGame(root, game, quickRun());
  if (!timing.error.empty()) return timing;
  const EngineProcess engine = startEngine(root, xvfb.display);
  using Clock = std::chrono::steady_clock;
  std::map<std::string, Clock::time_point> started;
  std::string pending;
  const auto giveUp = Clock::now() + std::chrono::seconds(limitSeconds);
  bool ended = false;
  while (!ended && Clock::now() < giveUp) {
    pollfd fd{engine.output, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(engine.output, buffer, sizeof buffer);
    const auto now = Clock::now();
    if (got <= 0) {
      ended = true;
      break;
    }
    pending.append(buffer, size_t(got));
    timing.output.append(buffer, size_t(got));
    for (size_t line = pending.find('\n'); line != std::string::npos; line = pending.find('\n')) {
      std::istringstream words(pending.substr(0, line));
      pending.erase(0, line + 1);
      std::string tag, phase, what;
      double frames = 0;
      if (!(words >> tag >> phase >> what) || tag != "BENCH") continue;
      if (what == "start") started[phase] = now;
      if (what == "end" && (words >> frames) && started.count(phase))
        timing.phases[phase] = {std::chrono::duration<double>(now - started[phase]).count(), frames};
    }
  }
  if (!ended) {
    kill(engine.pid, SIGKILL);
    timing.error = game + " did not end in time:\n" + timing.output;
  }
  int status = 0;
  waitpid(engine.pid, &status, 0);
  if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    timing.error = game + " ended with status " + std::to_string(status) + ":\n" + timing.output;
  close(engine.output);
  fs::remove_all(root);
  return timing;
}

}  // namespace qvbench
