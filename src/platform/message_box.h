#pragma once
// The error message box shown for failures that stop the start.

#include <string_view>

struct SDL_Window;

namespace qv {

// Shows a modal error box and returns when the user closes it. When the environment
// variable QV_MESSAGE_BOX is "log" (automated runs, where nobody could click), the box's
// title and text are printed as one line instead: "MESSAGE BOX [title]: text".
void showMessageBox(std::string_view title, std::string_view message, SDL_Window* parent, bool isError);

}  // namespace qv
