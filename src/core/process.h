#pragma once

namespace qv {

// The road of the process from its first line to its exit code. No command-line
// argument is read.
int runProcess();

}  // namespace qv
