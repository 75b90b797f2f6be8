#pragma once
#include <string_view>

namespace qv {

// An error box parented to the engine window when one exists.
void showErrorBox(std::string_view message, std::string_view title);

}  // namespace qv
