#pragma once
// Timing phases of a game run by the engine itself: the game prints "BENCH <phase> start"
// and "BENCH <phase> end <frames>" lines, and each phase's time is taken when its lines
// arrive. The engine runs as a player starts it: in a folder of its own with the logo
// game's archives and the packed game beside it, on the display in DISPLAY or on an Xvfb
// server started for the run, with the software Vulkan device and OpenAL's null backend.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qvbench {
namespace fs = std::filesystem;

struct Xvfb {
  pid_t pid = -1;
  std::string display;
  Xvfb() {
    if (const char* existing = getenv("DISPLAY"); existing && *existing) {
      display = existing;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (got <= 0) throw std::runtime_error("Xvfb did not start");
    display = ":" + std::string(buffer, size_t(got)).substr(0, std::string(buffer).find('\n'));
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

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

// Packs bench/<game> and runs it until it ends (at most `limitSeconds`).
inline GameTiming runTimedGame(const std::string& game, int limitSeconds = 120) {
  static Xvfb xvfb;
  GameTiming timing;
  const fs::path root = fs::temp_directory_path() / ("qv-" + game + "-" + std::to_string(getpid()));
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(QV_ENGINE_BINARY, root / "Quorvantis", fs::copy_options::overwrite_existing);
  for (const char* archive : {"c1.qva", "c2.qva"})
    fs::copy_file(fs::path(QV_GAMES_DIR) / archive, root / archive, fs::copy_options::overwrite_existing);
  const fs::path source = fs::path(QV_BENCH_SOURCE_DIR) / game;
  const std::string pack = std::string(QV_PACK_BINARY) + " game '" + source.string() + "' '" +
                           (root / "out").string() + "' > /dev/null";
  if (std::system(pack.c_str()) != 0) {
    timing.error = "qvpack could not pack " + game;
    return timing;
  }
  fs::copy_file(root / "out/arch.qva", root / "arch.qva", fs::copy_options::overwrite_existing);
  fs::copy_file(source / "Quorvantis.ini", root / "Quorvantis.ini", fs::copy_options::overwrite_existing);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("QV_MESSAGE_BOX", "log", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    if (chdir(root.c_str()) != 0) _exit(126);
    execl((root / "Quorvantis").c_str(), "Quorvantis", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  using Clock = std::chrono::steady_clock;
  std::map<std::string, Clock::time_point> started;
  std::string pending;
  const auto giveUp = Clock::now() + std::chrono::seconds(limitSeconds);
  bool ended = false;
  while (!ended && Clock::now() < giveUp) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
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
    kill(pid, SIGKILL);
    timing.error = game + " did not end in time:\n" + timing.output;
  }
  waitpid(pid, nullptr, 0);
  close(out[0]);
  fs::remove_all(root);
  return timing;
}

}  // namespace qvbench
