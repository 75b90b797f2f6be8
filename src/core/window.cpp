#include "core/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "platform/display_name.h"

namespace qv {

namespace {

// Main thread only: the grab the game wants, corrected by what SDL reports.
bool mouseGrabbed = false;

}  // namespace

void logVideoError() {
  // Without a screen SDL starts its offscreen or dummy driver, which refuse Vulkan
  // windows: the fault is then the missing display, not Vulkan.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool screenless =
      driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  // SDL's text holds a colon, so the message carries its own tag.
  std::string text = "ERROR: ";
  if (screenless) {
    const std::string display = environmentDisplay();
    text += display.empty() ? "No display could be opened: DISPLAY is not set. "
                            : "No display could be opened at DISPLAY '" + display + "'. ";
  }
  logError(text + "SDL Error: " + SDL_GetError());
}

std::string windowSystemName(int windowSystem) {
  switch (windowSystem) {
    case SDL_SYSWM_WINDOWS: return "Microsoft Windows";
    case SDL_SYSWM_X11: return "X-Windows";
    case SDL_SYSWM_DIRECTFB: return "DirectFB";
    case SDL_SYSWM_COCOA: return "Apple OS X";
    case SDL_SYSWM_UIKIT: return "UIKit";
    default: return "[SYSTEM UNKNOWN]";
  }
}

WindowRecord* createWindow(DisplaySettings& settings) {
  std::unique_ptr<WindowRecord> record(new (std::nothrow) WindowRecord);
  if (!record) {
    logError("OOM");
    return nullptr;
  }
  clampDisplaySettings(settings);

  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (settings.fullScreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (settings.resizable) flags |= SDL_WINDOW_RESIZABLE;
  SDL_Window* window = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        settings.windowWidth, settings.windowHeight, flags);

  // The version given to SDL is the one the engine was compiled against: SDL fills the
  // description for exactly that layout.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
    logVideoError();
    if (window) SDL_DestroyWindow(window);
    return nullptr;
  }
  record->window = window;
  record->sdlVersion = info.version;
  record->windowSystem = info.subsystem;

  record->fullScreen.exchange(settings.fullScreen ? 1 : 0);
  record->width = settings.windowWidth;
  int32_t height = settings.windowHeight;
  if (settings.fullScreen) {
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(window, &mode) == 0) {
      record->width = mode.w;
      height = mode.h;
    }
    record->shownAfterFullScreen = 0;
  }
  record->height.store(height);

  SDL_SetWindowMinimumSize(window, settings.minWidth, settings.minHeight);
  SDL_SetWindowMaximumSize(window, settings.maxWidth, settings.maxHeight);
  // Square window corners are a Windows desktop preference; X11 windows have none to set.
  // With lockGameSize, the renderer's requested game size takes gameWidth x gameHeight
  // from record->settings when it starts.

  keepTextInputOff();

  printLine("Window created with SDL " + std::to_string(info.version.major) + "." + std::to_string(info.version.minor) +
            "." + std::to_string(info.version.patch) + " for " + windowSystemName(info.subsystem));
  record->settings = settings;
  return record.release();
}

int watchWindowSize(void*, SDL_Event* event) {
  if (event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_SIZE_CHANGED) return 1;
  resizedSize.exchange(packWindowSize(static_cast<uint32_t>(event->window.data1), static_cast<uint32_t>(event->window.data2)));
  if (WindowRecord* record = windowRecord.load()) record->height.store(event->window.data2);
  return 0;
}

void applyFullScreen(bool on) {
  WindowRecord* record = windowRecord.load();
  if (!record || !record->window) return;
  if ((record->fullScreen.load() != 0) == on) return;
  if (SDL_SetWindowFullscreen(record->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    // The window did not change, so neither does what the game is told about it.
    logWarning("Full screen toggle failed");
    return;
  }
  if (!on && record->shownAfterFullScreen == 0) {
    SDL_HideWindow(record->window);
    SDL_ShowWindow(record->window);
    record->shownAfterFullScreen = 1;
  }
  record->fullScreen.exchange(on ? 1 : 0);
}

bool windowInFront() {
  WindowRecord* record = windowRecord.load();
  return record && record->window && SDL_GetKeyboardFocus() == record->window;
}

bool mouseGrabWanted() { return mouseGrabbed; }

void keepTextInputOff() {
  // With text input on, SDL hands every key to the input method first: under a Chinese or
  // Japanese one the letters and Space become a syllable and never reach the game, and a
  // key held when the player switches it on is never let go.
  if (SDL_IsTextInputActive()) SDL_StopTextInput();
}

void refreshMouseGrab() {
  if (!mouseGrabbed) return;
  bool front = windowInFront();
  if (SDL_SetRelativeMouseMode(front ? SDL_TRUE : SDL_FALSE) != 0 && front)
    mouseGrabbed = SDL_GetRelativeMouseMode() == SDL_TRUE;
}

void applyMouseGrab(bool on) {
  if (on) {
    mouseGrabbed = true;
    refreshMouseGrab();
    return;
  }
  mouseGrabbed = false;
  if (SDL_SetRelativeMouseMode(SDL_FALSE) != 0) {
    mouseGrabbed = SDL_GetRelativeMouseMode() == SDL_TRUE;
    if (mouseGrabbed) refreshMouseGrab();
  }
}

}  // namespace qv
