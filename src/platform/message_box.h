#pragma once
// The error message box shown for failures that stop the start.

#include <string_view>

struct SDL_Window;

namespace qv {

// Shows a modal error box and returns when the user closes it. When the environment
// variable QV_MESSAGE_BOX is "log" (automated runs, where nobody could click), the box's
// title and text are printed as one line instead: "MESSAGE BOX [title]: text".
void showMessageBox(std::string_view title, std::string_view message, SDL_Window* parent, bool isError);

// What closing the boxes on the screen from another thread came to.
enum class BoxClosing { NoneShown, Closed, Failed };

// Closes every box showMessageBox is showing, as if the user had closed it, so the
// threads waiting on them go on in their usual order. SDL shows each box from a process
// of its own, which is ended; Failed when a box is shown but its process cannot be found
// (it is still being started, say).
BoxClosing closeShownMessageBoxes();

}  // namespace qv
