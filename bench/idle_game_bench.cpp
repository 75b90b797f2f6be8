// An idle game at 60 steps per second in a 1280 x 720 window: the engine process's CPU
// time (user plus system, every thread) over five seconds of running, as a share of one
// core. The game loop sleeps while it is ahead of its schedule; this shows that it never
// spins. Beside it, a game that clears and presents as fast as the loop allows: frames
// per second and CPU time per frame.
//
// The engine runs as a player starts it: in a folder of its own with the logo game's
// archives and the idle game (bench/idle_game, one blob with an empty Update, packed by
// qvpack here) beside it, on the display in DISPLAY or on an Xvfb server started for
// the run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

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
  // One server for every repetition: a server started right after another has gone may
  // not take connections yet.
  static Xvfb xvfb;
  const fs::path root = fs::temp_directory_path() / ("qv-" + std::string(gameFolder) + "-" + std::to_string(getpid()));
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(QV_ENGINE_BINARY, root / "Quorvantis", fs::copy_options::overwrite_existing);
  // The logo game's archives, which every installation has, and the idle game.
  for (const char* archive : {"c1.qva", "c2.qva"})
    fs::copy_file(fs::path(QV_GAMES_DIR) / archive, root / archive, fs::copy_options::overwrite_existing);
  const fs::path source = fs::path(QV_BENCH_SOURCE_DIR) / gameFolder;
  const std::string pack = std::string(QV_PACK_BINARY) + " game '" + source.string() + "' '" + (root / "out").string() +
                           "' > /dev/null";
  if (std::system(pack.c_str()) != 0) {
    state.SkipWithError("qvpack could not pack the game");
    return;
  }
  fs::copy_file(root / "out/arch.qva", root / "arch.qva", fs::copy_options::overwrite_existing);
  fs::copy_file(source / "Quorvantis.ini", root / "Quorvantis.ini", fs::copy_options::overwrite_existing);

  for (auto _ : state) {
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
    // Wait for the idle game's blob to be active, then measure five seconds of running.
    std::string output;
    char buffer[4096];
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.find(running) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 200) > 0) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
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
    drain(out[0], output);
    const long drawsBefore = lastDrawCount(output);
    const double before = processCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    // The pipe is read meanwhile, so a game that prints never blocks on it.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      drain(out[0], output);
    }
    const double after = processCpuSeconds(pid);
    drain(out[0], output);
    const long drawsAfter = lastDrawCount(output);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);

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
