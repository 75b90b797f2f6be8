#pragma once
// What the benchmarks' floor programs share: their own Vulkan records, no engine code.

#include <volk.h>

#include <stdexcept>
#include <string>

namespace floorbench {

// A Vulkan record zero-filled with its structure type.
template <class T>
T record(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

inline void fail(const char* what, const std::string& why) { throw std::runtime_error(std::string(what) + ": " + why); }

// A suboptimal swapchain still presents; the floors keep drawing into it.
inline void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) fail(what, "failed: " + std::to_string(result));
}

}  // namespace floorbench
