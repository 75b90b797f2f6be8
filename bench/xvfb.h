#pragma once
// The X display benchmarks open their windows on.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/parent_death.h"

// The two calls of libX11 it makes, declared as Xlib declares them: Xlib.h itself would
// bring its macros (None, Status, Bool, Success) into every benchmark's engine headers.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
}

namespace qvbench {

// The display to run on: DISPLAY when set, else an Xvfb server of this process's
// own, stopped with it, handed over once it has taken a client. Keep one for every run of a
// benchmark: a server per run would add its start to every run's figures.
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
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      // Kept by the benchmark's main thread for its whole run.
      qvtest::endWithParent(parent);
      close(fds[0]);
      // Its log is only the displays it tried that other servers hold ("server already
      // running"): nothing that tells why a run failed.
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      // A window presented through the socket (the software device here has no MIT-SHM)
      // sends one request of the whole image a frame, for which the server grows the
      // client's input buffer, and shrinks it at the next small request: on a fresh
      // server each frame's buffer is mapped anew, a page fault per 4 KB (900 a frame at
      // 1280 x 720, most of the server's time). glibc's malloc keeps such memory in its
      // heap only once it has freed one buffer that large whole (a client that ended with
      // its buffer grown), and from then on for every client: the figures would depend
      // on what ran before. Its thresholds set as that free sets them, every subject runs
      // on a server in the one state it reaches anyway.
      setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864", 1);
      std::string fd = std::to_string(fds[1]);
      // -noreset: a server that resets when its last client leaves drops whoever connects
      // meanwhile, as the next engine run does right after the one before has ended.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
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
    // The engine connects the moment this returns: wait, however long a busy machine takes,
    // until the server has answered a client, and fail naming the server if it ends first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      if (_XDisplay* client = XOpenDisplay(display.c_str())) {
        XCloseDisplay(client);
        return;
      }
      const bool ended = waitpid(pid, nullptr, WNOHANG) == pid;
      if (ended || std::chrono::steady_clock::now() > deadline) {
        if (!ended) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
        pid = -1;
        throw std::runtime_error("Xvfb on " + display +
                                 (ended ? " ended before it took a connection" : " took no connection within 120 s"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
