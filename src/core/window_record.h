#pragma once
// The engine's one window. Published by the main thread once created; the start-up
// worker reads it (as one atomic pointer) only to parent its error box.

#include <SDL_version.h>

#include <atomic>
#include <cstdint>

#include "core/display_settings.h"

struct SDL_Window;

namespace qv {

struct WindowRecord {
  SDL_Window* window = nullptr;
  // What SDL reports about the window: the SDL version the engine was built with and
  // the window system (SDL_SYSWM_TYPE).
  SDL_version sdlVersion{};
  int windowSystem = 0;
  // Read by the game thread (isFullScreen), written by the main thread.
  std::atomic<uint8_t> fullScreen{0};
  // 0 while the window has only been shown in full screen: leaving full screen the
  // first time needs a hide and show for the window manager to place it.
  uint8_t shownAfterFullScreen = 1;
  int32_t width = 0;  // the window's width at creation
  // The window's height, refreshed by every size change: mouse and touch positions are
  // measured upward from the bottom with it. Written by the event filter.
  std::atomic<int32_t> height{0};
  DisplaySettings settings;  // as clamped at creation
};

extern std::atomic<WindowRecord*> windowRecord;

// The latest window size in pixels: width in the low and height in the high 32 bits.
// Written by the window-size event filter on whatever thread SDL reports from, read by the
// renderer when it builds its swapchain; one 64-bit word so both halves always match.
extern std::atomic<std::uint64_t> resizedSize;

inline std::uint64_t packWindowSize(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t(width) | (std::uint64_t(height) << 32);
}

}  // namespace qv
