#pragma once
// The renderer on a hidden 64 x 64 window, for benchmarks of its parts: made at the first
// call, shut down when the process exits. On the display in DISPLAY, else on an Xvfb
// server of its own; needs a Vulkan device.

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/vulkan/device.h"
#include "xvfb.h"

namespace qvbench {

// True once the renderer is up; false when there is no Vulkan window (the error printed).
inline bool hiddenRenderer(const char* name) {
  static SDL_Window* window = nullptr;
  static qvbench::Xvfb xvfb;  // made first, so stopped after the renderer's shutdown
  static const bool ready = [name] {
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    window = SDL_CreateWindow(name, 0, 0, 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    if (!window) return false;
    const std::string error = qv::initGraphicsDevice("", name, window, 64, 64);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    std::atexit([] {
      qv::shutdownGraphics();
      SDL_DestroyWindow(window);
      SDL_Quit();
    });
    return true;
  }();
  return ready;
}

}  // namespace qvbench
