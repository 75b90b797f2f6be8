#pragma once
// How much of the calling thread's native stack is still free below the caller.

#include <cstddef>

namespace qv {

// Bytes between the caller's frame and the end of this thread's stack, and the stack's
// whole size. Both are SIZE_MAX when the stack's bounds cannot be read.
std::size_t nativeStackRoom();
std::size_t nativeStackSize();

}  // namespace qv
