#include "platform/stack_room.h"

#include <pthread.h>

#include <cstdint>

namespace qv {
namespace {

struct StackBounds {
  std::uintptr_t lowest = 0;  // the stack grows down towards here
  std::size_t size = SIZE_MAX;
};

// Read once per thread: for the main thread the C library parses the process's memory
// map to find it, far too slow to repeat on every call that asks.
const StackBounds& threadStack() {
  thread_local const StackBounds bounds = [] {
    StackBounds found;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address != nullptr && size != 0) {
      found.lowest = reinterpret_cast<std::uintptr_t>(address);
      found.size = size;
    }
    pthread_attr_destroy(&attributes);
    return found;
  }();
  return bounds;
}

}  // namespace

std::size_t nativeStackRoom() {
  const StackBounds& bounds = threadStack();
  if (bounds.lowest == 0) return SIZE_MAX;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here > bounds.lowest ? here - bounds.lowest : 0;
}

std::size_t nativeStackSize() { return threadStack().size; }

}  // namespace qv
