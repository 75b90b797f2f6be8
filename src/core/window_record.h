#pragma once
// The engine's one window. Published by the main thread once created; the start-up
// worker reads it (as one atomic pointer) only to parent its error box.

#include <atomic>

struct SDL_Window;

namespace qv {

struct WindowRecord {
  SDL_Window* window = nullptr;
  int width = 0;
  int height = 0;
};

extern std::atomic<WindowRecord*> windowRecord;

}  // namespace qv
