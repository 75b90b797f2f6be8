#pragma once
// The display the environment asks for, to name it when none could be opened.

#include <string>

namespace qv {

// The value of DISPLAY; empty when it is not set.
std::string environmentDisplay();

}  // namespace qv
