#pragma once
// The game size: the game draws straight into the window at its pixel size, or, while a
// script (or the setup) has locked the size, into `gameCanvas`, which the render step
// scales onto the window letterboxed (the upscale pass). `updateDisplaySize` (an update
// hook, order -1000) applies requests and window changes and posts the view that maps
// mouse and touch positions to the main thread.
//
// How to use: scripts call lockGameSize / unlockGameSize / getGameSize; engine code reads
// `gameSize` (the state in force) and `viewTransform`. Game thread only.

#include <cstdint>

#include "core/user_events.h"

struct lua_State;

namespace qv {

struct Resource;

struct GameSize {
  std::int32_t gameWidth = 1, gameHeight = 1;
  std::int32_t pixelWidth = 0, pixelHeight = 0;    // the swapchain extent
  std::int32_t windowWidth = 0, windowHeight = 0;  // the last size-change event
  bool followsWindow = true;
};

extern GameSize requestedGameSize;  // written by scripts, set-up and swapchain rebuilds
extern GameSize gameSize;           // in force; written only by updateDisplaySize
extern MouseView viewTransform;     // the game image's rectangle in the window
// Mirrors gameSize.followsWindow for the canvases.
extern bool gameSizeFollowsWindow;

// The clamped request of lockGameSize(width, height) (from Lua's integer conversion).
void clampGameSize(std::int64_t width, std::int64_t height, std::int32_t& outWidth, std::int32_t& outHeight);

// The letterbox of a game of gw x gh in a window of ww x wh with a swapchain of pw x ph.
// Zero sizes give an empty view with unit scales (no infinities reach an integer).
MouseView letterboxView(const GameSize& size);
// The view while following the window.
MouseView followView(const GameSize& size, const MouseView& previous);

// A swapchain rebuild or window change: the pixel and window pairs (and the game pair
// while following).
void noteDisplaySize(std::int32_t pixelWidth, std::int32_t pixelHeight, std::int32_t windowWidth,
                     std::int32_t windowHeight);

// The update hook.
void updateDisplaySize();

// The upscale material: holds one reference of the record (null lets go).
void holdUpscaleMaterial(Resource* resource);
Resource* upscaleMaterialRecord();

// Shutdown: back to the start state (the game canvas is released by the display targets).
void resetGameSize();

}  // namespace qv
