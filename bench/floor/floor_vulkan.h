#pragma once
// What the benchmarks' floor programs share: their own Vulkan records, no engine code.

#include <volk.h>

namespace floorbench {

// A Vulkan record zero-filled with its structure type.
template <class T>
T record(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

}  // namespace floorbench
