#pragma once
// The present floor (floor/present_floor.h) in a process of its own, as the engine has
// one, for the benchmarks that hold the engine's frames against it.

#include <SDL.h>

#include <cstdio>
#include <exception>
#include <string>

#include "engine_process.h"
#include "floor/present_floor.h"

namespace qvbench {

// Starts the floor in the run environment of `root` on `display`: it makes its window and
// swapchain, prints `ready`, then calls `frame(floor, n)` for n = 1, 2, ... until SDL tells
// it to quit (SIGINT, as the engine gets it), and ends with status 0. A floor that cannot
// start prints why and ends with status 1.
template <typename Frame>
EngineProcess startFloorProcess(const fs::path& root, const std::string& display,
                                floorbench::PresentFloor::Submission submission, const std::string& ready,
                                Frame frame) {
  return startChildInRunEnvironment(root, display, [&] {
    try {
      floorbench::PresentFloor floor(submission);
      std::printf("%s\n", ready.c_str());
      std::fflush(stdout);
      for (long n = 1;; ++n) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
          if (event.type == SDL_QUIT) _exit(0);
        frame(floor, n);
      }
    } catch (const std::exception& error) {
      std::printf("%s\n", error.what());
      std::fflush(stdout);
    }
    _exit(1);
  });
}

}  // namespace qvbench
