/*
 * Inspects and drives windows on a named X display from outside the program that made them. The
 * Xlib helpers go through one walk that opens a connection, hands each child of the root window to
 * a callback and closes the connection again, so no state lasts between calls. Callbacks pick
 * their window by exact title or by process id, then read its attributes or pixels or send it a
 * request. Pointer and keyboard actions go through the xdotool command instead.
 */
#include "support/x11_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>

namespace qvtest {
namespace {

// Takes _NET_WM_NAME only when its type is UTF8_STRING, else falls back to WM_NAME. A _NET_WM_NAME
// that is present but empty gives an empty title without the fallback. The 4096 counts 32-bit
// units, so up to 16384 bytes are read.
std::string titleOf(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  if (data) XFree(data);
  return title;
}

// When the display cannot be opened nothing is visited, so callers return their starting value:
// false, {0, 0} or an empty result. Windows come in stacking order, bottom first, and the Display
// pointer is valid only during the visit.
void forEachTopLevel(const std::string& name, const std::function<void(Display*, Window)>& visit) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return;
  Window root = DefaultRootWindow(display), parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) visit(display, children[i]);
    if (children) XFree(children);
  }
  XCloseDisplay(display);
}

}  // namespace

int failedReconnections(const std::string& display, int rounds) {
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    if (Display* client = XOpenDisplay(display.c_str()))
      XCloseDisplay(client);
    else
      ++failed;
  }
  return failed;
}

std::vector<std::string> windowTitles(const std::string& display) {
  std::vector<std::string> titles;
  forEachTopLevel(display, [&](Display* d, Window w) {
    std::string title = titleOf(d, w);
    if (!title.empty()) titles.push_back(title);
  });
  return titles;
}

bool windowShown(const std::string& display, const std::string& title) {
  bool shown = false;
  forEachTopLevel(display, [&](Display* d, Window w) {
    XWindowAttributes attributes;
    if (titleOf(d, w) == title && XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable)
      shown = true;
  });
  return shown;
}

// With several windows of the same title the last one visited, the topmost, gives the size.
std::pair<int, int> windowSize(const std::string& display, const std::string& title) {
  std::pair<int, int> size{0, 0};
  forEachTopLevel(display, [&](Display* d, Window w) {
    XWindowAttributes attributes;
    if (titleOf(d, w) == title && XGetWindowAttributes(d, w, &attributes)) size = {attributes.width, attributes.height};
  });
  return size;
}

namespace {

// The process that made `window` (_NET_WM_PID), or 0 when it does not say.
long processOf(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = 0;
  // Xlib hands back format 32 data as an array of long, 8 bytes each on 64-bit Linux, so the value
  // is read through a long pointer although the property holds 32 bits.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

void sendClose(Display* d, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &event);
  XFlush(d);
}

}  // namespace

// True means the request was sent; the window may still be open on return.
bool closeWindowTitled(const std::string& display, const std::string& title) {
  bool found = false;
  forEachTopLevel(display, [&](Display* d, Window w) {
    if (titleOf(d, w) != title) return;
    sendClose(d, w);
    found = true;
  });
  return found;
}

// A pid of 0 matches the windows without a usable _NET_WM_PID, since processOf gives 0 for them.
bool closeWindowOfProcess(const std::string& display, int pid) {
  bool found = false;
  forEachTopLevel(display, [&](Display* d, Window w) {
    if (processOf(d, w) != pid) return;
    sendClose(d, w);
    found = true;
  });
  return found;
}

bool resizeWindowTitled(const std::string& display, const std::string& title, int width, int height) {
  bool found = false;
  forEachTopLevel(display, [&](Display* d, Window w) {
    if (titleOf(d, w) != title) return;
    XResizeWindow(d, w, unsigned(width), unsigned(height));
    XFlush(d);
    found = true;
  });
  return found;
}

WindowPicture windowPicture(const std::string& display, const std::string& title) {
  WindowPicture picture;
  forEachTopLevel(display, [&](Display* d, Window w) {
    // The first picture taken is kept, and later windows with the same title are passed over.
    if (!picture.pixels.empty() || titleOf(d, w) != title) return;
    XWindowAttributes attributes;
    // XGetImage fails with a BadMatch error on a window that is not viewable, so this check must
    // come first.
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.resize(std::size_t(picture.width) * picture.height);
    // Rows are stored from the top: in a 320 x 240 window, x 5 and y 2 land at index 645, which
    // fromBottom(5, 237) reads back. The mask keeps the low 24 bits.
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        picture.pixels[std::size_t(y) * picture.width + x] = unsigned(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
  });
  return picture;
}

bool haveXdotool() { return std::system("command -v xdotool > /dev/null 2>&1") == 0; }

// The shell parses the actions, so arguments with spaces need their own quotes. After 20 seconds
// timeout ends xdotool with a nonzero status, which gives false.
bool xdotoolRun(const std::string& display, const std::string& actions) {
  const std::string command = "DISPLAY=" + display + " timeout 20 xdotool " + actions + " > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The search waits for a match and treats the title as a pattern, so part of a window's name is
// enough, unlike the exact comparison in the Xlib helpers.
bool xdotoolOn(const std::string& display, const std::string& title, const std::string& actions) {
  return xdotoolRun(display, "search --sync --name '" + title + "' " + actions);
}

}  // namespace qvtest
