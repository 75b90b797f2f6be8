#pragma once
// The one VkInstance of the process, and the two small helpers that device choice reuses:
// the check of required and optional layer / extension names, and version text.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct VulkanInstance {
  VkInstance instance = VK_NULL_HANDLE;
  std::set<std::string> enabledLayers;
  std::set<std::string> enabledExtensions;
  // Present only while a test watches validation (see InstanceDebugHook).
  VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
};

extern VulkanInstance vkInstance;

using NameSet = std::set<std::string>;

// Loads the Vulkan loader's entry points (from SDL, which loaded the library for the
// window), checks the name lists and creates the instance. "" on success, else the reason.
std::string createVulkanInstance(const NameSet& requiredLayers, const NameSet& optionalLayers,
                                 const NameSet& requiredExtensions, const NameSet& optionalExtensions,
                                 const std::string& applicationName);

// Compares what must and may be present with what the driver offers. Fills enabledOut with
// the required names and the optional names found; "" when nothing required is missing.
template <typename Record>
std::string checkRequiredNames(const std::string& kindWord, const NameSet& required, const NameSet& optional,
                               const std::vector<Record>& available, NameSet& enabledOut,
                               const std::function<std::string(const Record&)>& nameOf);

// "major.minor.patch" of a packed Vulkan version (the variant bits are ignored).
std::string formatVulkanVersion(std::uint32_t version);

// The words for a missing-names list; shared by the template above.
std::string missingNamesText(const std::string& kindWord, const NameSet& missing);

// The engine version the driver is told: 5.1 with 250401 ORed in as the patch, unmasked.
constexpr std::uint32_t kEngineVulkanVersion = (5u << 22) | (1u << 12) | 250401u;

// Tests watch validation through a debug messenger: when a callback is set, the instance
// also enables the validation layer and VK_EXT_debug_utils and reports to it from creation
// to destruction. The engine itself never sets this.
struct InstanceDebugHook {
  PFN_vkDebugUtilsMessengerCallbackEXT callback = nullptr;
  void* userData = nullptr;
};
extern InstanceDebugHook instanceDebugHook;

// Destroys the messenger (when any) and the instance; the loader stays loaded.
void destroyVulkanInstance();

template <typename Record>
std::string checkRequiredNames(const std::string& kindWord, const NameSet& required, const NameSet& optional,
                               const std::vector<Record>& available, NameSet& enabledOut,
                               const std::function<std::string(const Record&)>& nameOf) {
  enabledOut.clear();
  NameSet missing = required;
  for (const Record& record : available) {
    std::string name = nameOf(record);
    missing.erase(name);
    if (optional.count(name)) enabledOut.insert(name);
  }
  if (!missing.empty()) return missingNamesText(kindWord, missing);
  enabledOut.insert(required.begin(), required.end());
  return "";
}

}  // namespace qv
