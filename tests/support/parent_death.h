#pragma once
// For a child the tests or the benchmarks fork, called in the child before its exec: the
// child gets SIGTERM when the process that started it ends, however it ends. A run killed
// hard from outside (a CI runner or an IDE killing its test process) otherwise leaves its
// X servers and daemons running for good, adopted by init.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qvtest {

// `parent`: getpid() of the forking process, read before the fork. The signal comes when
// the forking thread ends, so fork from a thread that outlives the child (the test's own).
inline void endWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended between the fork and the line above.
  if (getppid() != parent) _exit(0);
}

}  // namespace qvtest
