/*
 * Turns plain facts about devices, queue families, features and surface formats into choices,
 * without calling the driver. Device choice runs in steps: makeDeviceCandidate condenses the
 * driver's records, sortDeviceCandidates orders the results, and configuredDeviceNote and
 * apiVersionError then word what the user is told. Queue families, core features and the surface
 * format are independent rules that take their input as arguments. No state is kept between calls
 * apart from the two constant extension lists, and failures come back as text, with an empty
 * string for success.
 */
#include "graphics/vulkan/device_choice.h"

#include <algorithm>
#include <bit>

#include "graphics/vulkan/instance.h"

namespace qv {

// A larger rank is better. Discrete and virtual GPUs tie at 4, so memory size decides between
// them, and a type not listed here gets 0, which puts it below a software device at 1.
std::uint8_t deviceTypeRank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 3;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return 1;
    default:
      return 0;
  }
}

DeviceCandidate makeDeviceCandidate(VkPhysicalDevice device, const VkPhysicalDeviceProperties& properties,
                                    const VkPhysicalDeviceMemoryProperties& memory) {
  DeviceCandidate candidate;
  candidate.physicalDevice = device;
  candidate.deviceName = properties.deviceName;
  candidate.typeRank = deviceTypeRank(properties.deviceType);
  candidate.apiVersion = properties.apiVersion;
  // Sums the heaps flagged device-local and ignores the rest: device-local heaps of 8 GiB and 256
  // MiB beside a 16 GiB host heap give 8.25 GiB. The total serves as the last tie-break in the
  // ranking.
  for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
    if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      candidate.deviceLocalBytes += memory.memoryHeaps[i].size;
  return candidate;
}

bool supportsVulkan12(std::uint32_t apiVersion) {
  std::uint32_t major = VK_API_VERSION_MAJOR(apiVersion), minor = VK_API_VERSION_MINOR(apiVersion);
  // The minor number counts only under major 1, so 1.1 fails while 1.2, 1.3 and 2.0 pass.
  return major >= 2 || (major == 1 && minor >= 2);
}

// The first criterion that differs decides: configured name, Vulkan 1.2 support, type rank, then
// device-local memory. An integrated GPU with 1.3 therefore beats a discrete one with 1.1, yet a
// named device with 1.1 still comes ahead of an unnamed one with 1.3. Two devices that share the
// configured name tie on it and go on to the later criteria. Equal candidates give false both ways
// round, which std::stable_sort depends on.
bool compareDeviceCandidates(const std::string& configuredName, const DeviceCandidate& a, const DeviceCandidate& b) {
  const bool aNamed = a.deviceName == configuredName, bNamed = b.deviceName == configuredName;
  if (aNamed != bNamed) return aNamed;
  const bool aNew = supportsVulkan12(a.apiVersion), bNew = supportsVulkan12(b.apiVersion);
  if (aNew != bNew) return aNew;
  if (a.typeRank != b.typeRank) return a.typeRank > b.typeRank;
  return a.deviceLocalBytes > b.deviceLocalBytes;
}

void sortDeviceCandidates(std::vector<DeviceCandidate>& list, const std::string& configuredName) {
  std::stable_sort(list.begin(), list.end(), [&](const DeviceCandidate& a, const DeviceCandidate& b) {
    return compareDeviceCandidates(configuredName, a, b);
  });
}

std::string configuredDeviceNote(const std::string& deviceName, const std::vector<DeviceCandidate>& ranked) {
  if (deviceName.empty()) return "";
  // Looking at the front is enough provided the list was sorted with this same name, because the
  // sort moves a device of that name ahead of the others. An unsorted list could produce the note
  // although the device is present.
  if (!ranked.empty() && ranked.front().deviceName == deviceName) return "";
  const std::size_t n = ranked.size();
  std::string note = "Your config file asks for '" + deviceName +
                     "'.\nThat graphics device could not be found.\nThis machine has " + std::to_string(n) + " device";
  // With one device the text reads "1 device available:", its name, then "that one"; with none it
  // reads "0 devices available unfortunately." and the closing line is left out.
  if (n != 1) note += "s";
  note += " available";
  note += n > 0 ? ":" : " unfortunately.";
  for (const DeviceCandidate& candidate : ranked) note += "\n * " + candidate.deviceName;
  if (n > 0) note += std::string("\nQVE will now try ") + (n == 1 ? "that one" : "those") + " instead.";
  return note;
}

std::string apiVersionError(std::uint32_t apiVersion) {
  if (supportsVulkan12(apiVersion)) return "";
  return "Driver has Vulkan " + formatVulkanVersion(apiVersion) + ", but QVE requires Vulkan " + "1" + "." + "2" + "+";
}

// Gives every family a score and keeps the lowest per role. Say family 0 reports graphics, compute
// and transfer and can present (score 4), family 1 reports transfer (1), and family 2 compute and
// transfer (2): graphics and present take 0, transfer takes 1. A role that no family can serve
// stays empty, which queueChoiceError reports.
QueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families,
                                      const std::vector<bool>& presentSupport) {
  QueueFamilyChoice choice;
  // Starting scores far above any possible bit count, so the first family able to serve a role is
  // accepted.
  int graphicsScore = 1 << 30, presentScore = 1 << 30, transferScore = 1 << 30;
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    VkQueueFlags reported = families[i].queueFlags;
    VkQueueFlags roles = reported;
    // Graphics and compute queues can always copy, whether or not they say so.
    if (roles & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) roles |= VK_QUEUE_TRANSFER_BIT;
    roles &= ~(VK_QUEUE_SPARSE_BINDING_BIT | VK_QUEUE_PROTECTED_BIT);
    // A presentSupport list shorter than the family list is read as "cannot present" for the
    // families beyond its end.
    const bool present = i < presentSupport.size() && presentSupport[i];
    // Counts the bits as reported, before the implied transfer bit, so a family scores the same
    // however it states its copy ability. Sparse binding and protected bits still count here.
    const int score = std::popcount(reported) + (present ? 1 : 0);
    if ((roles & VK_QUEUE_GRAPHICS_BIT) && score < graphicsScore) {
      graphicsScore = score;
      choice.graphics = i;
    }
    if (present && score < presentScore) {
      presentScore = score;
      choice.present = i;
    }
    if ((roles & VK_QUEUE_TRANSFER_BIT) && score < transferScore) {
      transferScore = score;
      choice.transfer = i;
    }
  }
  return choice;
}

std::string queueChoiceError(const QueueFamilyChoice& choice) {
  if (!choice.graphics) return "Invalid graphics queue";
  if (!choice.present) return "Invalid present queue";
  if (!choice.transfer) return "Invalid transfer queue";
  return "";
}

namespace {

constexpr std::size_t kCoreFeatureCount = sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32);
// chooseCoreFeatures walks the struct as an array of VkBool32, so a change in its size has to stop
// the build.
static_assert(kCoreFeatureCount == 55);

// Converts a named member to its position in that array by measuring its distance from the start
// of a probe struct.
std::size_t featureIndex(const VkBool32 VkPhysicalDeviceFeatures::*member) {
  VkPhysicalDeviceFeatures probe{};
  return std::size_t(&(probe.*member) - reinterpret_cast<const VkBool32*>(&probe));
}

}  // namespace

std::string chooseCoreFeatures(const VkPhysicalDeviceFeatures& supported, VkPhysicalDeviceFeatures& enabled) {
  const std::size_t required[] = {featureIndex(&VkPhysicalDeviceFeatures::fillModeNonSolid)};
  const std::size_t wanted[] = {featureIndex(&VkPhysicalDeviceFeatures::samplerAnisotropy)};
  const auto* have = reinterpret_cast<const VkBool32*>(&supported);
  auto* out = reinterpret_cast<VkBool32*>(&enabled);
  std::string error;
  // Writes every slot of enabled, so its earlier contents do not matter. A missing required
  // feature sets the error but does not end the loop; a missing wanted one is just left off.
  for (std::size_t i = 0; i < kCoreFeatureCount; ++i) {
    const bool isRequired = std::find(std::begin(required), std::end(required), i) != std::end(required);
    const bool isWanted = std::find(std::begin(wanted), std::end(wanted), i) != std::end(wanted);
    if (have[i])
      out[i] = (isRequired || isWanted) ? VK_TRUE : VK_FALSE;
    else {
      out[i] = VK_FALSE;
      if (isRequired) error = "Missing required features";
    }
  }
  return error;
}

namespace {

constexpr VkFormat kPreferredSurfaceFormats[] = {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB,
                                                 VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_R8G8B8_SRGB,
                                                 VK_FORMAT_A8B8G8R8_SRGB_PACK32};

}  // namespace

SurfaceFormatChoice chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered) {
  // The preference list is the outer loop, so its order beats the surface's: a surface listing
  // R8G8B8A8_SRGB before B8G8R8A8_SRGB still gets the latter. The colour space must match as well.
  for (VkFormat format : kPreferredSurfaceFormats)
    for (const VkSurfaceFormatKHR& candidate : offered)
      if (candidate.format == format && candidate.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
        return {candidate, true};
  return {offered.front(), false};
}

const std::vector<std::string>& requiredDeviceExtensions() {
  static const std::vector<std::string> names{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  return names;
}

const std::vector<std::string>& optionalDeviceExtensions() {
  static const std::vector<std::string> names{
      VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME, VK_KHR_MAINTENANCE_5_EXTENSION_NAME,
      VK_KHR_LINE_RASTERIZATION_EXTENSION_NAME, VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME,
      VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME};
  return names;
}

}  // namespace qv
