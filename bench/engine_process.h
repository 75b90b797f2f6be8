#pragma once
// The engine started as a player starts it, for the benchmarks that time whole runs: a
// folder of its own with the executable, the logo game's archives and the packed game
// beside it; the display in DISPLAY or an Xvfb server started for the run; the software
// Vulkan device, OpenAL's null backend and message boxes logged; its output on a pipe.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/parent_death.h"
#include "xvfb.h"

namespace qvbench {
namespace fs = std::filesystem;

// The quick run of a timed game: a copy of bench/<game> in root/bench/<game> beside the
// scripts the games share (its paths to ../../games lead to the source's games through a
// link) whose main.lua times one round of blocks of two frames after its warm-up round.
// "" or what failed.
inline std::string quickGameCopy(const fs::path& root, const std::string& game, fs::path& source) {
  const fs::path sources = fs::path(QV_BENCH_SOURCE_DIR);
  const fs::path copy = root / "bench" / game;
  fs::remove_all(root / "bench");
  fs::create_directories(copy.parent_path());
  fs::copy(sources / game, copy, fs::copy_options::recursive);
  // The scripts the games share (../name.lua from a game's folder) go beside it.
  for (const fs::directory_entry& entry : fs::directory_iterator(sources))
    if (entry.is_regular_file() && entry.path().extension() == ".lua")
      fs::copy_file(entry.path(), copy.parent_path() / entry.path().filename());
  fs::remove(root / "games");
  fs::create_directory_symlink(sources.parent_path() / "games", root / "games");
  std::ifstream in(copy / "main.lua");
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string knob = "\nlocal BLOCK, ROUNDS = ";
  const size_t at = script.find(knob);
  if (at == std::string::npos) return game + "/main.lua has no \"local BLOCK, ROUNDS = \" line";
  const size_t end = script.find('\n', at + 1);
  script.replace(at + knob.size(), end - at - knob.size(), "2, 1");
  std::ofstream(copy / "main.lua", std::ios::binary | std::ios::trunc) << script;
  source = copy;
  return "";
}

// Puts the engine, the logo game's archives and bench/<game> packed by qvpack (its archive
// and its Quorvantis.ini) into `root`, with a private runtime folder; `quickBlocks`: the
// game's timed blocks cut down as quickGameCopy says. "" or what failed.
inline std::string installGame(const fs::path& root, const std::string& game, bool quickBlocks = false) {
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(QV_ENGINE_BINARY, root / "Quorvantis", fs::copy_options::overwrite_existing);
  for (const char* archive : {"c1.qva", "c2.qva"})
    fs::copy_file(fs::path(QV_GAMES_DIR) / archive, root / archive, fs::copy_options::overwrite_existing);
  fs::path source = fs::path(QV_BENCH_SOURCE_DIR) / game;
  if (quickBlocks)
    if (std::string error = quickGameCopy(root, game, source); !error.empty()) return error;
  const std::string pack = std::string(QV_PACK_BINARY) + " game '" + source.string() + "' '" +
                           (root / "out").string() + "' > /dev/null";
  if (std::system(pack.c_str()) != 0) return "qvpack could not pack " + game;
  fs::copy_file(root / "out/arch.qva", root / "arch.qva", fs::copy_options::overwrite_existing);
  fs::copy_file(source / "Quorvantis.ini", root / "Quorvantis.ini", fs::copy_options::overwrite_existing);
  return "";
}

// The environment of a timed run in `root` on `display`, set in the process about to run:
// the software device, no sound hardware, message boxes logged.
inline void setRunEnvironment(const fs::path& root, const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("QV_MESSAGE_BOX", "log", 1);
  setenv("ALSOFT_DRIVERS", "null", 1);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
}

struct EngineProcess {
  pid_t pid = -1;
  int output = -1;  // the read end of its standard output and error
};

// Runs `child` in a new process, in the run environment of `root` on `display`, with its
// standard output and error on a pipe whose read end comes back. `child` never returns
// (it execs or _exits).
template <typename Child>
EngineProcess startChildInRunEnvironment(const fs::path& root, const std::string& display, Child child) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    qvtest::endWithParent(parent);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    setRunEnvironment(root, display);
    child();
    _exit(127);
  }
  close(out[1]);
  return {pid, out[0]};
}

// Starts `program` (a path, or a name looked up in PATH) with `argument` if it is not
// empty, in `root` and in the run environment on `display`.
inline EngineProcess startInRunEnvironment(const fs::path& root, const std::string& display,
                                           const std::string& program, const std::string& argument = {}) {
  return startChildInRunEnvironment(root, display, [&] {
    if (chdir(root.c_str()) != 0) _exit(126);
    const std::string name = fs::path(program).filename().string();
    if (argument.empty())
      execlp(program.c_str(), name.c_str(), static_cast<char*>(nullptr));
    else
      execlp(program.c_str(), name.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
}

// user + system time of a process (every thread), in seconds, from /proc; 0 when it cannot
// be read.
inline double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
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

// Starts the engine installed in `root` on `display`; its save folders go below root/data.
inline EngineProcess startEngine(const fs::path& root, const std::string& display) {
  return startInRunEnvironment(root, display, (root / "Quorvantis").string());
}

}  // namespace qvbench
