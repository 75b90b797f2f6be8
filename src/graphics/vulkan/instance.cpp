/*
 * Brings up the process's Vulkan instance and takes it down again. Creation loads the entry
 * points, compares the wanted layer and extension names with what the system offers, creates the
 * instance and then loads the instance-level functions. Results are kept in the global vkInstance,
 * whose enabled-name sets also supply the strings passed to Vulkan. A set instanceDebugHook adds
 * validation to the same path, so it has to be filled in before creation.
 */
#include "graphics/vulkan/instance.h"

#include <SDL_vulkan.h>

namespace qv {

VulkanInstance vkInstance;
InstanceDebugHook instanceDebugHook;

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

std::string layerName(const VkLayerProperties& record) { return record.layerName; }
std::string extensionName(const VkExtensionProperties& record) { return record.extensionName; }

// The loader is the one SDL opened for the Vulkan window, so SDL's surface calls and the
// engine's entry points come from the same library.
bool initialiseLoader() {
  auto getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!getInstanceProcAddr) return false;
  volkInitializeCustom(getInstanceProcAddr);
  // The volk pointers stay null when the library lacks a function, so testing them here keeps the
  // calls below from jumping through null.
  return vkCreateInstance && vkEnumerateInstanceExtensionProperties && vkEnumerateInstanceLayerProperties;
}

// Vulkan's two-call listing: ask for the count, then fetch that many records. The list can change
// between the calls. If it grew, VK_INCOMPLETE is accepted and the records that fitted are kept;
// if it shrank, the second resize drops the unused tail.
template <typename Record, typename Enumerate>
bool enumerate(std::vector<Record>& out, Enumerate call) {
  uint32_t count = 0;
  if (call(&count, nullptr) != VK_SUCCESS) return false;
  out.resize(count);
  VkResult result = call(&count, out.data());
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) return false;
  out.resize(count);
  return true;
}

// The pointers borrow the set's strings, so the set must outlive them and keep its elements until
// Vulkan has read them.
std::vector<const char*> cStrings(const NameSet& names) {
  std::vector<const char*> out;
  for (const std::string& name : names) out.push_back(name.c_str());
  return out;
}

}  // namespace

// Gives a fragment that the caller puts a subject in front of. Two missing names with the kind
// "Vulkan extension" give "is missing required Vulkan extensions:", then each name on its own
// indented line in the set's sorted order.
std::string missingNamesText(const std::string& kindWord, const NameSet& missing) {
  std::string text = "is missing required " + kindWord + (missing.size() >= 2 ? "s" : "") + ":";
  for (const std::string& name : missing) text += "\n      " + name;
  return text + "\n * Sorry about that";
}

// Major sits in bits 22 to 28, minor in 12 to 21 and patch in 0 to 11: 4202496 is (1 << 22) + (2
// << 12) and prints as "1.2.0".
std::string formatVulkanVersion(std::uint32_t version) {
  return std::to_string((version >> 22) & 0x7Fu) + "." + std::to_string((version >> 12) & 0x3FFu) + "." +
         std::to_string(version & 0xFFFu);
}

std::string createVulkanInstance(const NameSet& requiredLayers, const NameSet& optionalLayers,
                                 const NameSet& requiredExtensions, const NameSet& optionalExtensions,
                                 const std::string& applicationName) {
  if (!initialiseLoader()) return "No Vulkan loader detected";

  const bool watched = instanceDebugHook.callback != nullptr;
  NameSet wantedLayers = requiredLayers, wantedExtensions = requiredExtensions;
  // Both names join the required sets, so a watched start fails on a system without the validation
  // layer instead of running unwatched.
  if (watched) {
    wantedLayers.insert(kValidationLayer);
    wantedExtensions.insert(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }

  std::string layerError;
  std::vector<VkLayerProperties> layers;
  if (!enumerate(layers, [](uint32_t* n, VkLayerProperties* p) { return vkEnumerateInstanceLayerProperties(n, p); }))
    layerError = "failed";
  else if (!wantedLayers.empty() || !layers.empty())
    layerError = checkRequiredNames<VkLayerProperties>("Vulkan layer", wantedLayers, optionalLayers, layers,
                                                       vkInstance.enabledLayers, layerName);

  std::string extensionError;
  std::vector<VkExtensionProperties> extensions;
  if (!enumerate(extensions, [](uint32_t* n, VkExtensionProperties* p) {
        return vkEnumerateInstanceExtensionProperties(nullptr, n, p);
      }))
    extensionError = "failed";
  else
    extensionError = checkRequiredNames<VkExtensionProperties>("Vulkan extension", wantedExtensions, optionalExtensions,
                                                               extensions, vkInstance.enabledExtensions, extensionName);

  // Layers and extensions are both checked before this point, so one message can report problems
  // with either. The sets are emptied because a check can have filled its set even though start-up
  // fails.
  if (!layerError.empty() || !extensionError.empty()) {
    vkInstance.enabledLayers.clear();
    vkInstance.enabledExtensions.clear();
    std::string text;
    if (!layerError.empty()) text += "System " + layerError;
    if (!extensionError.empty()) text += "System " + extensionError;
    return text;
  }

  VkApplicationInfo application = vkRecord<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  application.pApplicationName = applicationName.c_str();
  application.applicationVersion = 1;
  application.pEngineName = "Quorvantis Engine";
  application.engineVersion = kEngineVulkanVersion;
  application.apiVersion = VK_API_VERSION_1_2;

  // From here until vkCreateInstance returns, the enabled sets must not change, as these arrays
  // point into them.
  std::vector<const char*> layerNames = cStrings(vkInstance.enabledLayers);
  std::vector<const char*> extensionNames = cStrings(vkInstance.enabledExtensions);
  VkInstanceCreateInfo info = vkRecord<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = &application;
  info.enabledLayerCount = uint32_t(layerNames.size());
  info.ppEnabledLayerNames = layerNames.data();
  info.enabledExtensionCount = uint32_t(extensionNames.size());
  info.ppEnabledExtensionNames = extensionNames.data();

  // Declared outside the branch because info.pNext may point to it and it has to be alive during
  // vkCreateInstance. It is used again below for the lasting messenger.
  VkDebugUtilsMessengerCreateInfoEXT messengerInfo =
      vkRecord<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  if (watched) {
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = instanceDebugHook.callback;
    messengerInfo.pUserData = instanceDebugHook.userData;
    // Chaining the record covers messages raised while the instance is being created or destroyed,
    // when the separate messenger does not exist.
    info.pNext = &messengerInfo;
  }

  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
    vkInstance.enabledLayers.clear();
    vkInstance.enabledExtensions.clear();
    return "Could not initialize Vulkan";
  }
  vkInstance.instance = instance;
  // Has to precede the messenger call, whose function pointer is loaded here from the new
  // instance.
  volkLoadInstance(instance);
  if (watched) vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &vkInstance.debugMessenger);
  return "";
}

void destroyVulkanInstance() {
  if (vkInstance.instance) {
    // The messenger is a child of the instance and must be destroyed before it.
    if (vkInstance.debugMessenger)
      vkDestroyDebugUtilsMessengerEXT(vkInstance.instance, vkInstance.debugMessenger, nullptr);
    vkDestroyInstance(vkInstance.instance, nullptr);
  }
  // Also runs when no instance was made, leaving empty name sets and null handles, so repeated
  // calls are harmless.
  vkInstance = VulkanInstance{};
}

}  // namespace qv
