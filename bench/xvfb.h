#pragma once
// The X display benchmarks open their windows on.

#include <fcntl.h>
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
      // Its log is only the displays it tried that other servers hold ("server already
      // running"): nothing that tells why a run failed.
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the number and its newline apart, and ends itself when the newline
    // cannot be written: read up to the newline before closing the pipe.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      waitpid(pid, nullptr, 0);
      pid = -1;
      throw std::runtime_error("Xvfb did not start");
    }
    display = ":" + number;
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
