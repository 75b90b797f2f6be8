#pragma once
// A small X client for tests that look at the engine's window from the outside, as a
// window manager would: read window titles and ask a window to close.

#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// Opens a connection to `display` and closes it again, `rounds` times one right after the
// other, as tests that start and stop SDL's video do; how many of the opens failed.
int failedReconnections(const std::string& display, int rounds);

// Titles (_NET_WM_NAME, else WM_NAME) of the root window's children on `display`.
std::vector<std::string> windowTitles(const std::string& display);

// True when a top-level window titled `title` is mapped and viewable (shown).
bool windowShown(const std::string& display, const std::string& title);

// The size of the top-level window titled `title`, or {0, 0} when there is none.
std::pair<int, int> windowSize(const std::string& display, const std::string& title);

// Sends WM_DELETE_WINDOW to every top-level window titled `title`, as a close button
// does. True when one was found.
bool closeWindowTitled(const std::string& display, const std::string& title);

// The same for every top-level window the process `pid` made (_NET_WM_PID): a window
// whose title is not the game's own yet.
bool closeWindowOfProcess(const std::string& display, int pid);

// Resizes every top-level window titled `title` to width x height, as a user dragging its
// border would (no window manager here, so the server applies it at once). True when one
// was found.
bool resizeWindowTitled(const std::string& display, const std::string& title, int width, int height);

// The picture of the top-level window titled `title` as the X server shows it: 0xRRGGBB
// per pixel, rows from the top. Empty when there is no such window.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<unsigned int> pixels;
  // The pixel at (x, y) counted from the BOTTOM left, as the engine's drawing counts.
  unsigned int fromBottom(int x, int y) const { return pixels[std::size_t(height - 1 - y) * width + x]; }
};
WindowPicture windowPicture(const std::string& display, const std::string& title);

// Whether xdotool is installed (the pointer and keyboard tests drive the window with it).
bool haveXdotool();

// Runs xdotool's `actions` on `display` with no window named (a key released after the
// window has gone, so the shared server does not keep it down for later tests); bounded.
bool xdotoolRun(const std::string& display, const std::string& actions);

// Runs xdotool's `actions` on the window titled `title` on `display` (%1 names it);
// bounded, so a window that never appears fails the test instead of hanging it.
bool xdotoolOn(const std::string& display, const std::string& title, const std::string& actions);

}  // namespace qvtest
