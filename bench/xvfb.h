#pragma once
// The X display benchmarks open their windows on.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace qvbench {

// The display to run on: DISPLAY when set, else an Xvfb server of this process's
// own, stopped with it. Keep one for every run of a benchmark: a server started right after
// another has gone may not take connections yet.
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
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace qvbench
