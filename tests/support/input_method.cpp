#include "support/input_method.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/parent_death.h"

namespace qvtest {

namespace {

// In the forked leader of the session's process group: forks, and in the parent stays
// behind as the group's keeper while the child goes on to the session. A death signal
// reaches only the process that asked for it, and the session's bus outlives a killed
// dbus-run-session, so the keeper asks for it and ends the whole group when it comes (or
// when stop() ends the group), and otherwise ends as the session ends.
void keepTheGroupWithParent(pid_t parent) {
  sigset_t keeperSignals, before;
  sigemptyset(&keeperSignals);
  sigaddset(&keeperSignals, SIGTERM);
  sigaddset(&keeperSignals, SIGCHLD);
  sigprocmask(SIG_BLOCK, &keeperSignals, &before);
  endWithParent(parent);
  const pid_t session = fork();
  if (session == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  for (;;) {
    int signal = 0;
    sigwait(&keeperSignals, &signal);
    if (signal == SIGTERM) kill(0, SIGTERM);
    int status = 0;
    if (waitpid(session, &status, signal == SIGTERM ? 0 : WNOHANG) == session)
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

}  // namespace

bool haveInputMethod() {
  return std::system("command -v ibus-daemon > /dev/null 2>&1 && command -v dbus-run-session > /dev/null 2>&1 && "
                     "test -e /usr/share/ibus/component/libpinyin.xml") == 0;
}

InputMethod::InputMethod(const std::string& display, const std::string& engine) {
  const std::string home = home_.path().string();
  env_ = {{"HOME", home},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"DISPLAY", display},
          // A desktop with IBus sets these; SDL then talks to the daemon over D-Bus.
          {"XMODIFIERS", "@im=ibus"},
          {"GTK_IM_MODULE", "ibus"},
          {"QT_IM_MODULE", "ibus"}};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    keepTheGroupWithParent(parent);
    for (const auto& [key, value] : env_) setenv(key.c_str(), value.c_str(), 1);
    // No settings daemon here: the daemon's settings stay in its memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const int log = open((home + "/ibus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // The session bus's address is written down for the programs that use the daemon:
    // SDL reaches an input method only when it has a session bus.
    const std::string daemon = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + home +
                               "/bus-address' && exec ibus-daemon --xim --panel=disable";
    execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", daemon.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  setpgid(pid_, pid_);
  const bool started = switchTo(engine);
  std::string address = readFile(home_.path() / "bus-address");
  while (!address.empty() && address.back() == '\n') address.pop_back();
  if (!started || address.empty()) {
    const std::string log = readFile(home_.path() / "ibus.log");
    stop();
    throw std::runtime_error("IBus did not start with the engine " + engine + ":\n" + log);
  }
  env_["DBUS_SESSION_BUS_ADDRESS"] = address;
}

InputMethod::~InputMethod() { stop(); }

void InputMethod::stop() {
  if (pid_ <= 0) return;
  std::system((command("exit") + " > /dev/null 2>&1").c_str());
  // The session's bus and whatever it started for the daemon (its X and engine helpers).
  kill(-pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string InputMethod::command(const std::string& arguments) const {
  std::string text = "env GSETTINGS_BACKEND=memory";
  for (const auto& [key, value] : env_) text += " " + key + "='" + value + "'";
  return text + " timeout 20 ibus " + arguments;
}

bool InputMethod::switchTo(const std::string& engine) {
  // The daemon answers once it is up, and reports the engine once the engine's own
  // process has started; `ibus engine NAME` itself may fail while it starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    std::system((command("engine " + engine) + " > /dev/null 2>&1").c_str());
    if (FILE* pipe = popen((command("engine") + " 2>/dev/null").c_str(), "r")) {
      std::array<char, 256> line{};
      std::string now = std::fgets(line.data(), int(line.size()), pipe) ? line.data() : "";
      pclose(pipe);
      while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) now.pop_back();
      if (now == engine) return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace qvtest
