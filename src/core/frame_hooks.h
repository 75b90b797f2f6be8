#pragma once
// Per-frame hook lists: subsystems that work on every step register a function with an
// order during start-up instead of calling each other; the game thread runs the lists.

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {

struct FrameHook {
  std::function<void()> function;
  int32_t order = 0;  // lower orders run first
};

// Appends under hookListMutex: the start-up worker and graphics set-up on the main thread
// register at the same time. Nothing is appended once the game thread runs.
void addUpdateHook(FrameHook hook);
void addDrawHook(FrameHook hook);

bool compareHookOrder(const FrameHook& a, const FrameHook& b);

// The lists themselves, for the game thread, which sorts and walks them without the lock.
std::vector<FrameHook>& updateHooks();
std::vector<FrameHook>& drawHooks();

// When the game thread starts: the draw list, then the update list, stably by order, so
// hooks of equal order keep the order in which they were added.
void sortFrameHooks();
void runUpdateHooks();  // every step
void runDrawHooks();    // every rendered step

// Empties both lists; for tests that build their own.
void clearFrameHooks();

}  // namespace qv
