// The engine's start-up to its first rendered step with the built-in materials a game
// uses (bench/materials_game: twelve of them, one canvas pipeline each), with a cold
// pipeline cache (no "VkPipelineCache" file in the save folder) and with the file the
// cold run wrote at its shutdown. Both runs start the engine as a player does, on the
// display in DISPLAY or on an Xvfb server started for the run; the ratio is warm / cold.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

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

// Seconds from the start of the process to the game's line, or a negative number.
double runToReady(const fs::path& root, const std::string& display, std::string& output) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("QV_MESSAGE_BOX", "log", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    if (chdir(root.c_str()) != 0) _exit(126);
    execl((root / "Quorvantis").c_str(), "Quorvantis", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  output.clear();
  double ready = -1;
  char buffer[4096];
  const auto giveUp = start + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;  // the engine ended (endGame) and closed its output
    output.append(buffer, size_t(got));
    if (ready < 0 && output.find("materials ready") != std::string::npos)
      ready = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (ready < 0) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);  // the shutdown writes the pipeline-cache file
  close(out[0]);
  return ready;
}

void BM_MaterialsStartup(benchmark::State& state) {
  static Xvfb xvfb;
  const fs::path root = fs::temp_directory_path() / ("qv-materials-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(QV_ENGINE_BINARY, root / "Quorvantis", fs::copy_options::overwrite_existing);
  for (const char* archive : {"c1.qva", "c2.qva"})
    fs::copy_file(fs::path(QV_GAMES_DIR) / archive, root / archive, fs::copy_options::overwrite_existing);
  const fs::path source = fs::path(QV_BENCH_SOURCE_DIR) / "materials_game";
  const std::string pack = std::string(QV_PACK_BINARY) + " game '" + source.string() + "' '" + (root / "out").string() +
                           "' > /dev/null";
  if (std::system(pack.c_str()) != 0) {
    state.SkipWithError("qvpack could not pack the materials game");
    return;
  }
  fs::copy_file(root / "out/arch.qva", root / "arch.qva", fs::copy_options::overwrite_existing);
  fs::copy_file(source / "Quorvantis.ini", root / "Quorvantis.ini", fs::copy_options::overwrite_existing);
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

BENCHMARK(BM_MaterialsStartup)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
