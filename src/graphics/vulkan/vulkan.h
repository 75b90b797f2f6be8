#pragma once
// The one way the engine reaches Vulkan: volk's global entry points (VK_NO_PROTOTYPES is
// set for the whole build), plus the few records of extensions that this machine's headers
// do not yet carry.

#include <volk.h>

// VK_KHR_maintenance5: only its feature record is chained, and only when a driver offers
// the extension; the structure type value is the one the registry assigns.
#ifndef VK_KHR_maintenance5
#define VK_KHR_maintenance5 1
#define VK_KHR_MAINTENANCE_5_EXTENSION_NAME "VK_KHR_maintenance5"
#define QV_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR static_cast<VkStructureType>(1000470000)
struct VkPhysicalDeviceMaintenance5FeaturesKHR {
  VkStructureType sType;
  void* pNext;
  VkBool32 maintenance5;
};
#else
#define QV_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR \
  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR
#endif

// VK_KHR_line_rasterization is the promoted VK_EXT_line_rasterization: same feature record,
// same structure type value. Drivers that only know the EXT name get that one.
#ifndef VK_KHR_line_rasterization
#define VK_KHR_line_rasterization 1
#define VK_KHR_LINE_RASTERIZATION_EXTENSION_NAME "VK_KHR_line_rasterization"
using VkPhysicalDeviceLineRasterizationFeaturesKHR = VkPhysicalDeviceLineRasterizationFeaturesEXT;
#endif

#ifndef VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME
#define VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME "VK_KHR_portability_subset"
#endif

namespace qv {

// A Vulkan record zero-filled with its structure type (and chain) set.
template <typename Record>
Record vkRecord(VkStructureType type, const void* next = nullptr) {
  Record record{};
  record.sType = type;
  record.pNext = (decltype(record.pNext))next;
  return record;
}

}  // namespace qv
