#pragma once
#include <array>
#include <string>

namespace qv {

// The four 32-character lines printed when the process starts.
std::array<std::string, 4> bannerLines();

// The last line of every run that gets past the banner, however it ends.
inline constexpr const char* kClosingLine = "\nQuorvantis has completed.";

}  // namespace qv
