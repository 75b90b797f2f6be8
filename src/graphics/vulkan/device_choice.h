#pragma once
// The pure rules of choosing a graphics device: ranking, the note about a configured
// device that is not there, queue families, features, formats. Kept apart from the calls
// into the driver so each rule can be checked with made-up devices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct DeviceCandidate {
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  std::string deviceName;
  std::uint8_t typeRank = 0;
  std::uint64_t deviceLocalBytes = 0;
  std::uint32_t apiVersion = 0;
};

std::uint8_t deviceTypeRank(VkPhysicalDeviceType type);
DeviceCandidate makeDeviceCandidate(VkPhysicalDevice device, const VkPhysicalDeviceProperties& properties,
                                    const VkPhysicalDeviceMemoryProperties& memory);
bool supportsVulkan12(std::uint32_t apiVersion);

// True when a ranks before b. A strict weak ordering: the configured name wins only over a
// device without that name.
bool compareDeviceCandidates(const std::string& configuredName, const DeviceCandidate& a, const DeviceCandidate& b);
// Stable: equal candidates keep the driver's order.
void sortDeviceCandidates(std::vector<DeviceCandidate>& list, const std::string& configuredName);

// The note shown when "display:device" names no device of this machine; "" when no note is
// due (no name configured, or the first ranked candidate has that name).
std::string configuredDeviceNote(const std::string& deviceName, const std::vector<DeviceCandidate>& ranked);

// "" when the driver's API level is enough, else the text that skips the device.
std::string apiVersionError(std::uint32_t apiVersion);

struct QueueFamilyChoice {
  std::optional<std::uint32_t> graphics, present, transfer;
};
// Each role takes the most specialised family that can serve it (fewest capability bits),
// the lowest index winning ties.
QueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families,
                                      const std::vector<bool>& presentSupport);
// "" when every role has a family, else "Invalid <role> queue" for the first role without.
std::string queueChoiceError(const QueueFamilyChoice& choice);

// Enables each supported core feature exactly when it is required or wanted; a required
// one that is missing gives "Missing required features".
std::string chooseCoreFeatures(const VkPhysicalDeviceFeatures& supported, VkPhysicalDeviceFeatures& enabled);

struct SurfaceFormatChoice {
  VkSurfaceFormatKHR format{};
  bool standard = false;  // one of the preferred sRGB formats
};
// The first preferred sRGB format the surface lists, else the surface's first format.
// Requires a non-empty list.
SurfaceFormatChoice chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered);

// The device extensions the engine asks for. VK_EXT_line_rasterization stands in for the
// KHR name where only it is offered.
const std::vector<std::string>& requiredDeviceExtensions();
const std::vector<std::string>& optionalDeviceExtensions();

}  // namespace qv
