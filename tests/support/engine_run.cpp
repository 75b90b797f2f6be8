#include "support/engine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/parent_death.h"

namespace fs = std::filesystem;

namespace qvtest {

bool EngineResult::hasLine(const std::string& line) const { return lineIndex(line) >= 0; }
bool EngineResult::contains(const std::string& text) const { return output.find(text) != std::string::npos; }
int EngineResult::lineIndex(const std::string& line) const {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return int(i);
  return -1;
}

namespace {

constexpr const char* kTempFolderPrefix = "qvtest-";

// A folder of the tests' that no process holds locked any more and whose maker has ended:
// its test was killed. One made a moment ago may not be locked yet, hence the age; the
// maker's process id (in the name) keeps the folders of a test that locks none.
bool leftByAnEndedTest(const fs::path& folder) {
  const std::string name = folder.filename().string();
  const pid_t maker = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kTempFolderPrefix)));
  if (maker <= 0 || kill(maker, 0) == 0 || errno != ESRCH) return false;
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (std::time(nullptr) - info.st_ctime < 60) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

void removeFoldersOfEndedTests() {
  std::error_code error;
  for (fs::directory_iterator entry(fs::temp_directory_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().rfind(kTempFolderPrefix, 0) != 0) continue;
    std::error_code removing;
    if (leftByAnEndedTest(entry->path())) fs::remove_all(entry->path(), removing);
  }
}

}  // namespace

TempFolder::TempFolder() {
  static std::once_flag cleaned;
  std::call_once(cleaned, removeFoldersOfEndedTests);
  static std::mt19937_64 random(std::random_device{}());
  for (;;) {
    path_ = fs::temp_directory_path() / (kTempFolderPrefix + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(path_, error)) break;
  }
  // Held by this process (and the children it forks, never by the programs they start).
  lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ >= 0) flock(lock_, LOCK_EX);
}

TempFolder::~TempFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
  if (lock_ >= 0) close(lock_);
}

double engineRunSeconds() { return QV_ENGINE_RUN_SECONDS; }

fs::path engineBinary() { return QV_ENGINE_BINARY; }
fs::path packBinary() { return QV_PACK_BINARY; }
fs::path sourceRoot() { return QV_SOURCE_ROOT; }

void writeFile(const fs::path& path, const std::string& contents) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(contents.data(), std::streamsize(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

void copyOrLink(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void splitLines(EngineResult& result) {
  std::string line;
  for (char c : result.output) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result.lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) result.lines.push_back(line);
}

std::string secondsText(double seconds) {
  std::ostringstream text;
  text << seconds << " s";
  return text.str();
}

// Each run keeps its folder alive until the next run in the same test process.
std::unique_ptr<TempFolder>& lastRunFolder() {
  static std::unique_ptr<TempFolder> folder;
  return folder;
}

}  // namespace

XServer::XServer() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // The shared server outlives the call that starts it: it ends with the process only when
  // the process's main thread started it (the death signal follows the forking thread).
  const pid_t parent = getpid();
  const bool mainThread = gettid() == parent;
  pid_t pid = fork();
  if (pid == 0) {
    if (mainThread) endWithParent(parent);
    close(pipeFds[0]);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    std::string fd = std::to_string(pipeFds[1]);
    // -noreset: by default the server resets when its last client leaves and drops whoever
    // connects meanwhile, so a test that stops SDL's video and starts it again (every
    // window test does, and so does the probe below) got "x11 not available" under load.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  // The server writes the number, then the newline on its own.
  std::string number;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipeFds[0]);
  if (number.empty()) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  pid_ = pid;
  display_ = ":" + number;
  // A test connects the moment this returns (SDL's video start, the engine's window): the
  // server is handed over only once it has taken a client, however long a busy machine
  // keeps it from that, and a server that ends first, or never answers, is a failure that
  // says so rather than a later "x11 not available".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (Display* client = XOpenDisplay(display_.c_str())) {
      XCloseDisplay(client);
      return;
    }
    int status = 0;
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      if (!ended) kill();
      pid_ = -1;
      throw std::runtime_error("Xvfb on " + display_ + (ended ? " ended before it took a connection"
                                                              : " took no connection within 120 s"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

XServer::~XServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void XServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string sharedDisplay() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static std::unique_ptr<XServer> server;
  if (!server) server = std::make_unique<XServer>();
  return server->display();
}

bool dropFileAccessOverride() {
  if (geteuid() != 0) return true;
  // Executed as root, a program's capabilities are those of the bounding set.
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  return true;
}

std::function<bool(const std::string& output)> interruptOnceSeen(const std::string& text) {
  return [text](const std::string& output) { return output.find(text) != std::string::npos; };
}

EngineResult runEngine(const EngineRun& run, const fs::path& binary) {
  lastRunFolder() = std::make_unique<TempFolder>();
  const fs::path root = lastRunFolder()->path();
  const fs::path game = root / "game";
  fs::create_directories(game);
  copyOrLink(binary.empty() ? engineBinary() : binary, game / "Quorvantis");
  for (const auto& [name, contents] : run.files) writeFile(game / name, contents);
  for (const auto& [name, source] : run.copies) {
    if (fs::path(name).has_parent_path()) fs::create_directories((game / name).parent_path());
    copyOrLink(source, game / name);
  }
  if (run.engineArchives) {
    for (const char* name : {"c1.qva", "c2.qva"})
      if (!run.files.count(name) && !run.copies.count(name)) copyOrLink(fs::path(QV_GAMES_DIR) / name, game / name);
  }
  const fs::path home = root / "home", dataHome = root / "data", runtime = root / "runtime";
  fs::create_directories(home);
  fs::create_directories(dataHome);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path startIn = run.startIn.empty() ? game : root / run.startIn;
  fs::create_directories(startIn);

  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    size_t eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = dataHome.string();
  env["XDG_RUNTIME_DIR"] = runtime.string();
  env["QV_MESSAGE_BOX"] = "log";
  env["ALSOFT_DRIVERS"] = "null";
  env["SDL_AUDIODRIVER"] = "dummy";
  if (run.display) {
    env["DISPLAY"] = run.xDisplay.empty() ? sharedDisplay() : run.xDisplay;
    env["SDL_VIDEODRIVER"] = "x11";
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) env["VK_ICD_FILENAMES"] = lavapipe;
    // The loader unloads the driver with the instance; preloaded, it stays, so what it
    // leaks at exit still names its library and the leak check's suppressions match it.
    // The sanitizer's runtime is then not the first library, which it accepts when told.
    std::string& preload = env["LD_PRELOAD"];
    preload = preload.empty() ? "libvulkan_lvp.so" : preload + ":libvulkan_lvp.so";
    std::string& asan = env["ASAN_OPTIONS"];
    asan = asan.empty() ? "verify_asan_link_order=0" : asan + ":verify_asan_link_order=0";
  } else {
    env["SDL_VIDEODRIVER"] = "dummy";
    env.erase("DISPLAY");
  }
  for (const auto& [key, value] : run.env) env[key] = value;

  std::vector<std::string> envText;
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  int outPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  const std::string exe = (game / "Quorvantis").string();
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A stop request when the test process is killed (this thread waits for the run).
    endWithParent(parent);
    close(outPipe[0]);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(outPipe[1], STDERR_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    if (chdir(startIn.c_str()) != 0) _exit(126);
    setpgid(0, 0);
    // The stop signals as a terminal gives them: a test process started in the background
    // by a script ignores SIGINT, the ignored disposition survives exec, and the engine
    // keeps a stop signal ignored at its start, so the interrupt that ends a run (and the
    // API fuzzer's check of a stalled one) would never arrive.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int stop : {SIGINT, SIGTERM}) {
      signal(stop, SIG_DFL);
      sigaddset(&stopSignals, stop);
    }
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    if (run.filePermissionsBind && !dropFileAccessOverride()) _exit(125);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  close(outPipe[1]);

  EngineResult result;
  result.folder = game;
  result.dataHome = dataHome;
  const auto seconds = [](double count) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(count));
  };
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + seconds(run.timeoutSeconds);
  char buffer[4096];
  bool interrupted = false;
  std::string limitReached = "the engine-run time limit of " + secondsText(run.timeoutSeconds);
  bool readerGone = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (readerGone) {
      // Nothing to read any more: the process's end is the only event left (looked at
      // without reaping it, which the end below does).
      siginfo_t info{};
      if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid) break;
      if (left.count() <= 0) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (left.count() <= 0) {
      result.timedOut = true;
      // The whole group: a process the engine started (a message box) would otherwise
      // keep the output open and the drain below waiting.
      kill(-pid, SIGKILL);
      break;
    }
    pollfd fd{outPipe[0], POLLIN, 0};
    int ready = poll(&fd, 1, int(std::min<long long>(left.count(), 200)));
    if (ready > 0) {
      ssize_t got = read(outPipe[0], buffer, sizeof buffer);
      if (got <= 0) break;
      result.output.append(buffer, size_t(got));
    }
    if (run.alongside) run.alongside(result.output, int(pid));
    if (run.whileRunning && !interrupted && run.whileRunning(result.output)) {
      interrupted = true;
      if (run.outputReaderLeaves) {
        close(outPipe[0]);
        readerGone = true;
      }
      kill(pid, SIGINT);
      const auto graceEnd = std::chrono::steady_clock::now() + seconds(run.interruptGraceSeconds);
      if (run.interruptGraceSeconds >= 0 && graceEnd < deadline) {
        deadline = graceEnd;
        limitReached = "the end of the " + secondsText(run.interruptGraceSeconds) + " allowed after the interrupt";
      }
    }
  }
  // Drain what is left once the process is gone.
  int status = 0;
  waitpid(pid, &status, 0);
  while (!readerGone) {
    ssize_t got = read(outPipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, size_t(got));
  }
  if (!readerGone) close(outPipe[0]);
  // A failing test shows the output: it says why the engine was killed, not only the signal.
  if (result.timedOut) {
    if (!result.output.empty() && result.output.back() != '\n') result.output += '\n';
    result.output += "engine run: killed at " + limitReached + "\n";
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  splitLines(result);
  return result;
}

}  // namespace qvtest
