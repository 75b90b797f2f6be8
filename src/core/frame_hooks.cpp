/*
 * Keeps two process-wide lists of callbacks, one for updates and one for drawing, and runs each in
 * list order. Adding and clearing take the mutex; sorting, running and the list accessors do not,
 * so they must not overlap with a change from another thread.
 */
#include "core/frame_hooks.h"

#include <algorithm>
#include <mutex>

namespace qv {
namespace {

struct HookLists {
  std::mutex mutex;  // hookListMutex: guards appends to both lists
  std::vector<FrameHook> update;
  std::vector<FrameHook> draw;
};

HookLists& hookLists() {
  static HookLists lists;
  return lists;
}

// Walks the list in place: a hook that appends to the running list could reallocate it under the
// loop.
void runHooks(const std::vector<FrameHook>& hooks) {
  for (const FrameHook& hook : hooks) hook.function();
}

}  // namespace

void addUpdateHook(FrameHook hook) {
  HookLists& lists = hookLists();
  std::lock_guard lock(lists.mutex);
  lists.update.push_back(std::move(hook));
}

void addDrawHook(FrameHook hook) {
  HookLists& lists = hookLists();
  std::lock_guard lock(lists.mutex);
  lists.draw.push_back(std::move(hook));
}

bool compareHookOrder(const FrameHook& a, const FrameHook& b) { return a.order < b.order; }

std::vector<FrameHook>& updateHooks() { return hookLists().update; }
std::vector<FrameHook>& drawHooks() { return hookLists().draw; }

// Lower orders run first, and the stable sort keeps hooks of equal order in the order they were
// added. A hook added later stays at the end until the next sort.
void sortFrameHooks() {
  HookLists& lists = hookLists();
  std::stable_sort(lists.draw.begin(), lists.draw.end(), compareHookOrder);
  std::stable_sort(lists.update.begin(), lists.update.end(), compareHookOrder);
}

void runUpdateHooks() { runHooks(hookLists().update); }
void runDrawHooks() { runHooks(hookLists().draw); }

void clearFrameHooks() {
  HookLists& lists = hookLists();
  std::lock_guard lock(lists.mutex);
  lists.update.clear();
  lists.draw.clear();
}

}  // namespace qv
