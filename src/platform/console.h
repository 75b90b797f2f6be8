#pragma once
// Console colours as ANSI escape codes, written only when standard output is a terminal.

#include <cstdio>

namespace qv {

bool consoleSupportsColour();
// level 1 bright magenta, 2 bright yellow, 3 bright red.
void setConsoleColour(std::FILE* out, int level);
void resetConsoleColour(std::FILE* out);

}  // namespace qv
