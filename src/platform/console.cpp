/*
 * Writes ANSI colour codes to a stream; the two writers do not test for a terminal themselves.
 */
#include "platform/console.h"

#include <unistd.h>

namespace qv {

bool consoleSupportsColour() {
  // Asked once; redirecting output later does not change the answer.
  static const bool isTerminal = isatty(STDOUT_FILENO) == 1;
  return isTerminal;
}

void setConsoleColour(std::FILE* out, int level) {
  switch (level) {
    case 1: std::fputs("\x1b[95m", out); break;
    case 2: std::fputs("\x1b[93m", out); break;
    case 3: std::fputs("\x1b[91m", out); break;
    default: break;
  }
}

void resetConsoleColour(std::FILE* out) { std::fputs("\x1b[0m", out); }

}  // namespace qv
