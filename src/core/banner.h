#pragma once
#include <array>
#include <string>

namespace qv {

// The four 32-character lines printed when the process starts.
std::array<std::string, 4> bannerLines();

}  // namespace qv
