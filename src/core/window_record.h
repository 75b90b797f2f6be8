#pragma once
// The engine's one window. Published by the main thread once created; the start-up
// worker reads it (as one atomic pointer) only to parent its error box.

#include <atomic>
#include <cstdint>

struct SDL_Window;

namespace qv {

struct WindowRecord {
  SDL_Window* window = nullptr;
  int width = 0;
  int height = 0;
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
