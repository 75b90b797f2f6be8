/*
 * Brings up Vulkan in three stages and leaves the result mainly in the globals vkDevice and
 * displayTargets. startGraphicsInstance makes the instance, chooseGraphicsDevice creates the
 * window surface and tests the sorted candidates until one yields a device, and
 * setUpGraphicsDevice builds what drawing to the window needs, such as the render pass,
 * semaphores, swapchain and built-in meshes. Each stage relies on the one before it, and
 * initGraphicsDevice runs them in that order. Errors travel as text: an empty string means
 * success, anything else is the message for the caller.
 */
#include "graphics/vulkan/device.h"

#include <SDL_vulkan.h>

#include <algorithm>

#include "core/error_box.h"
#include "core/log.h"
#include "core/window_record.h"
#include "graphics/canvas.h"
#include "graphics/game_size.h"
#include "core/frame_hooks.h"
#include "graphics/material_definition.h"
#include "graphics/vulkan/builtin_meshes.h"
#include "graphics/vulkan/device_choice.h"
#include "graphics/vulkan/instance.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/render_pass.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/swapchain.h"
#include "graphics/vulkan/upload_ring.h"

namespace qv {

// Filled in by chooseGraphicsDevice only after a candidate has passed testCandidate, and set back
// to its defaults if the pipeline cache then fails to load.
GraphicsDevice vkDevice;

namespace {

constexpr const char* kNoteTitle = "QVE Graphics Note";

// The order is the preference: firstDepthFormat takes the first format the device can use as a
// depth-stencil attachment, so D32 with stencil is used only where D24 with stencil is not
// offered.
constexpr VkFormat kDepthStencilFormats[] = {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT};
constexpr VkFormat kDepthFormats[] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_X8_D24_UNORM_PACK32};

// VK_FORMAT_UNDEFINED is zero, which lets testCandidate check the result with a plain negation.
template <std::size_t N>
VkFormat firstDepthFormat(VkPhysicalDevice device, const VkFormat (&formats)[N]) {
  for (VkFormat format : formats) {
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(device, format, &properties);
    if (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return format;
  }
  return VK_FORMAT_UNDEFINED;
}

// The feature records chained into the query and then, unchanged, into device creation.
struct FeatureChain {
  VkPhysicalDeviceFeatures2 core = vkRecord<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  VkPhysicalDeviceTimelineSemaphoreFeatures timeline = vkRecord<VkPhysicalDeviceTimelineSemaphoreFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES);
  VkPhysicalDeviceMemoryPriorityFeaturesEXT memoryPriority = vkRecord<VkPhysicalDeviceMemoryPriorityFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT);
  VkPhysicalDeviceMaintenance5FeaturesKHR maintenance5{
      .sType = QV_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES_KHR,
      .pNext = nullptr,
      .maintenance5 = VK_FALSE};
  VkPhysicalDeviceLineRasterizationFeaturesEXT lines = vkRecord<VkPhysicalDeviceLineRasterizationFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT);

  // Not copyable: the records point at each other.
  FeatureChain() = default;
  // A copy would still point into the records of the original, so copying is ruled out.
  FeatureChain(const FeatureChain&) = delete;

  // Chains the timeline record in every case and the others only when their extension is enabled,
  // since device creation takes the same chain. With memory priority as the only optional
  // extension the result is core, timeline, memoryPriority, null. The extension set must be final
  // before this runs.
  void link(const std::set<std::string>& extensions) {
    void** tail = &core.pNext;
    *tail = &timeline;
    tail = &timeline.pNext;
    auto append = [&](auto& record) {
      *tail = &record;
      // The tail moves on to the new record's own pNext, so the next append continues the chain
      // instead of overwriting this link.
      tail = &record.pNext;
    };
    if (extensions.count(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME)) append(memoryPriority);
    if (extensions.count(VK_KHR_MAINTENANCE_5_EXTENSION_NAME)) append(maintenance5);
    if (extensions.count(VK_KHR_LINE_RASTERIZATION_EXTENSION_NAME) ||
        extensions.count(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME))
      append(lines);
    *tail = nullptr;
  }
};

std::string extensionName(const VkExtensionProperties& record) { return record.extensionName; }

// What one candidate made while being tested; handed to vkDevice when it passes.
struct CandidateDevice {
  // Vulkan handles here have no automatic cleanup, so whoever holds the record must destroy the
  // device if the candidate is dropped.
  VkDevice device = VK_NULL_HANDLE;
  std::set<std::string> enabledExtensions;
  VkPhysicalDeviceFeatures enabledFeatures{};
  VkFormat depthFormat = VK_FORMAT_UNDEFINED, depthStencilFormat = VK_FORMAT_UNDEFINED;
  std::vector<std::unique_ptr<GpuQueue>> queues;
  // These point into the queues vector above and own nothing. Two or all three may be the same
  // object when one family serves several roles.
  GpuQueue *graphics = nullptr, *present = nullptr, *transfer = nullptr;
  bool memoryPriority = false, lineRasterization = false;
};

// The candidate tests in order; "" when the candidate yields a device.
std::string testCandidate(const DeviceCandidate& candidate, VkSurfaceKHR surface, CandidateDevice& out) {
  VkPhysicalDevice physical = candidate.physicalDevice;
  if (std::string error = apiVersionError(candidate.apiVersion); !error.empty()) return error;

  // The first call gets the count and the second the records. The list can change in between, so
  // VK_INCOMPLETE is accepted and the vector is cut to the number actually written.
  std::uint32_t count = 0;
  if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS) return "Driver failed";
  std::vector<VkExtensionProperties> extensions(count);
  VkResult listed = vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data());
  if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return "Driver failed";
  extensions.resize(count);
  const auto& requiredList = requiredDeviceExtensions();
  const auto& optionalList = optionalDeviceExtensions();
  NameSet required(requiredList.begin(), requiredList.end()), optional(optionalList.begin(), optionalList.end());
  if (std::string error = checkRequiredNames<VkExtensionProperties>("extension", required, optional, extensions,
                                                                    out.enabledExtensions, extensionName);
      !error.empty())
    return "Driver " + error;
  // The KHR name is the promoted EXT one: with both offered, only KHR is enabled.
  if (out.enabledExtensions.count(VK_KHR_LINE_RASTERIZATION_EXTENSION_NAME))
    out.enabledExtensions.erase(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME);

  // The chain is first filled by the driver with what the device supports and is later passed to
  // vkCreateDevice. The optional records go through as the driver filled them, so whatever they
  // report as supported is also enabled.
  FeatureChain features;
  features.link(out.enabledExtensions);
  vkGetPhysicalDeviceFeatures2(physical, &features.core);
  VkPhysicalDeviceFeatures supported = features.core.features;
  if (std::string error = chooseCoreFeatures(supported, out.enabledFeatures); !error.empty()) return error;
  // Replaces the full list of supported core features with the chosen ones, because the same
  // record decides what device creation turns on.
  features.core.features = out.enabledFeatures;
  if (!features.timeline.timelineSemaphore) return "Invalid semaphores";

  out.depthStencilFormat = firstDepthFormat(physical, kDepthStencilFormats);
  out.depthFormat = firstDepthFormat(physical, kDepthFormats);
  if (!out.depthStencilFormat || !out.depthFormat) return "Display error";

  std::uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
  families.resize(familyCount);
  std::vector<bool> present(familyCount);
  for (std::uint32_t i = 0; i < familyCount; ++i) {
    VkBool32 supportsPresent = VK_FALSE;
    // A failed query counts as a family that cannot present, so it does not end the test of the
    // candidate.
    present[i] =
        vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &supportsPresent) == VK_SUCCESS && supportsPresent;
  }
  QueueFamilyChoice choice = chooseQueueFamilies(families, present);
  if (std::string error = queueChoiceError(choice); !error.empty()) return error;

  // A set, because Vulkan wants each family at most once in the queue list. With graphics and
  // present on family 0 and transfer on family 2 there are two queues, and graphics and present
  // share the first GpuQueue. All three roles must be filled before they are dereferenced, so the
  // error check has to come first.
  std::set<std::uint32_t> chosen{*choice.graphics, *choice.present, *choice.transfer};
  std::vector<VkDeviceQueueCreateInfo> queueInfos;
  // Declared outside the loop because each queue record stores its address, which must stay valid
  // until vkCreateDevice has run.
  const float priority = 1.0f;
  for (std::uint32_t family : chosen) {
    VkDeviceQueueCreateInfo info = vkRecord<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    info.queueFamilyIndex = family;
    info.queueCount = 1;
    info.pQueuePriorities = &priority;
    queueInfos.push_back(info);
    auto queue = std::make_unique<GpuQueue>();
    queue->familyIndex = family;
    if (family == *choice.graphics) out.graphics = queue.get();
    if (family == *choice.present) out.present = queue.get();
    if (family == *choice.transfer) out.transfer = queue.get();
    out.queues.push_back(std::move(queue));
  }

  std::vector<const char*> names;
  // The pointers refer to the strings inside out.enabledExtensions, so that set must not change
  // before the device is created.
  for (const std::string& name : out.enabledExtensions) names.push_back(name.c_str());
  VkDeviceCreateInfo info = vkRecord<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.pNext = &features.core;
  info.queueCreateInfoCount = std::uint32_t(queueInfos.size());
  info.pQueueCreateInfos = queueInfos.data();
  info.enabledExtensionCount = std::uint32_t(names.size());
  info.ppEnabledExtensionNames = names.data();
  if (vkCreateDevice(physical, &info, nullptr, &out.device) != VK_SUCCESS) {
    // The caller destroys any device that is not null, so a failed creation must leave null
    // behind.
    out.device = VK_NULL_HANDLE;
    return "Connection fail";
  }
  // The extension alone is not enough: the driver must also have reported the feature bit in the
  // chained record.
  out.memoryPriority =
      out.enabledExtensions.count(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME) && features.memoryPriority.memoryPriority;
  out.lineRasterization = (out.enabledExtensions.count(VK_KHR_LINE_RASTERIZATION_EXTENSION_NAME) ||
                           out.enabledExtensions.count(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME)) &&
                          features.lines.bresenhamLines;
  return "";
}

}  // namespace

std::string startGraphicsInstance(const std::string& applicationName, SDL_Window* window) {
  // The loader must be the one SDL opened for the window before anything else is asked.
  if (!SDL_Vulkan_GetVkGetInstanceProcAddr()) return "No Vulkan loader detected";
  // The surface extensions are the ones SDL needs for this window's system (VK_KHR_surface
  // and VK_KHR_xlib_surface under X11).
  NameSet required{VK_KHR_SURFACE_EXTENSION_NAME};
  // If SDL cannot list its extensions, the instance is still requested with VK_KHR_surface alone,
  // and a failure then shows up in a later step.
  unsigned int count = 0;
  if (SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) {
    std::vector<const char*> names(count);
    if (SDL_Vulkan_GetInstanceExtensions(window, &count, names.data()))
      for (unsigned int i = 0; i < count; ++i) required.insert(names[i]);
  }
  return createVulkanInstance({}, {}, required, {}, applicationName);
}

// Takes the first candidate in sorted order that passes every test and loads its pipeline cache.
// Needs the instance from startGraphicsInstance. The surface is made before the tests because
// testCandidate asks each queue family whether it can present to it.
std::string chooseGraphicsDevice(const std::string& deviceName, SDL_Window* window) {
  VkInstance instance = vkInstance.instance;
  std::uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) return "Graphics driver error";
  if (count == 0) return "No Vulkan-compatible devices detected";
  std::vector<VkPhysicalDevice> handles(count);
  VkResult listed = vkEnumeratePhysicalDevices(instance, &count, handles.data());
  if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return "Graphics driver error";
  handles.resize(count);

  std::vector<DeviceCandidate> candidates;
  for (VkPhysicalDevice handle : handles) {
    VkPhysicalDeviceProperties properties;
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceProperties(handle, &properties);
    vkGetPhysicalDeviceMemoryProperties(handle, &memory);
    candidates.push_back(makeDeviceCandidate(handle, properties, memory));
  }
  sortDeviceCandidates(candidates, deviceName);

  // This note only informs the user; the search goes on with the sorted list.
  if (std::string note = configuredDeviceNote(deviceName, candidates); !note.empty()) {
    logNote(note);
    showErrorBox(note, kNoteTitle);
  }

  // The surface is the renderer's from this moment on, whatever the device choice
  // brings: teardown destroys it even when no device passes.
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) return "SDL-Vulkan surface failed";
  displayTargets.surface = surface;

  std::string skipReport;
  // Each rejection goes to the log and into the report returned when no device is left. An error
  // box appears only when a device name was given, so an automatic choice passes over devices
  // without interrupting the user.
  auto skip = [&](const DeviceCandidate& candidate, const std::string& error) {
    logNote("Skipping " + candidate.deviceName + ":\n * " + error);
    skipReport += "\n" + candidate.deviceName + " is incompatible:\n * " + error + ".";
    if (!deviceName.empty())
      showErrorBox("QVE is skipping graphics device " + candidate.deviceName + ":\n * " + error, kNoteTitle);
  };
  for (const DeviceCandidate& candidate : candidates) {
    if (!deviceName.empty()) printLine("Trying " + candidate.deviceName);
    CandidateDevice made;
    std::string error = testCandidate(candidate, surface, made);
    if (!error.empty()) {
      if (made.device) vkDestroyDevice(made.device, nullptr);
      skip(candidate, error);
      continue;
    }

    // Points volk's global device functions at this device. It has to come before the device-level
    // calls below, and it runs again if a later candidate takes over.
    volkLoadDevice(made.device);
    vkDevice.device = made.device;
    vkDevice.physicalDevice = candidate.physicalDevice;
    vkDevice.enabledExtensions = std::move(made.enabledExtensions);
    vkDevice.enabledFeatures = made.enabledFeatures;
    vkGetPhysicalDeviceProperties(candidate.physicalDevice, &vkDevice.properties);
    vkDevice.depthFormat = made.depthFormat;
    vkDevice.depthStencilFormat = made.depthStencilFormat;
    // Moving the vector leaves the GpuQueue objects where they are, so the three raw pointers
    // taken from the record next stay valid.
    vkDevice.queues = std::move(made.queues);
    vkDevice.graphicsQueue = made.graphics;
    vkDevice.presentQueue = made.present;
    vkDevice.transferQueue = made.transfer;
    vkDevice.memoryPriority = made.memoryPriority;
    vkDevice.lineRasterization = made.lineRasterization;
    // Index 0 is the only one there is, since testCandidate asked for one queue per family.
    for (auto& queue : vkDevice.queues) vkGetDeviceQueue(vkDevice.device, queue->familyIndex, 0, &queue->queue);
    vkDevice.allocator = std::make_unique<MemoryAllocator>(
        AllocatorCreateInfo{candidate.physicalDevice, vkDevice.device, vkDevice.memoryPriority});
    if (loadPipelineCache() != 0) {
      // Only a fully set-up device survives the loop: allocator first, then the device.
      vkDevice.allocator.reset();
      vkDestroyDevice(vkDevice.device, nullptr);
      // Drops the queues, formats and flags of the failed candidate, so the next one does not
      // start with its leftovers. The surface is kept, as it belongs to the window and not to the
      // device.
      vkDevice = GraphicsDevice{};
      skip(candidate, "Cache fail");
      continue;
    }

    if (!deviceName.empty())
      printLine("Achieved Vulkan " + formatVulkanVersion(candidate.apiVersion));
    else
      printLine("Vulkan " + formatVulkanVersion(candidate.apiVersion) + " on " + candidate.deviceName);
    return "";
  }
  // Reached when every candidate was skipped. The report then holds one entry per device, each on
  // a new line with its reason.
  return skipReport +
         "\n\nMake sure you have the latest graphics drivers installed.\nYou may need to update them manually";
}

// Needs the device and surface left by chooseGraphicsDevice. The surface format comes first
// because the screen render pass is made from it, and the render pass is stored in windowCanvas
// before the swapchain is created.
std::string setUpGraphicsDevice(std::uint32_t width, std::uint32_t height) {
  initUploadRingPools();

  DisplayTargets& targets = displayTargets;
  std::uint32_t count = 0;
  if (vkGetPhysicalDeviceSurfaceFormatsKHR(vkDevice.physicalDevice, targets.surface, &count, nullptr) != VK_SUCCESS ||
      count == 0)
    return "Display error";
  std::vector<VkSurfaceFormatKHR> formats(count);
  VkResult listed =
      vkGetPhysicalDeviceSurfaceFormatsKHR(vkDevice.physicalDevice, targets.surface, &count, formats.data());
  // The count is checked again because the second call may return fewer formats than the first,
  // and chooseSurfaceFormat should not be given an empty list.
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) return "Display error";
  formats.resize(count);
  const SurfaceFormatChoice format = chooseSurfaceFormat(formats);
  targets.surfaceFormat = format.format;
  // FIFO is the one present mode that Vulkan requires every presentable surface to support, so no
  // query is needed.
  targets.presentMode = VK_PRESENT_MODE_FIFO_KHR;

  resizedSize.store(packWindowSize(width, height));

  initCanvasFrames(kScreenTarget, kFramesInFlight, windowCanvas);

  // Starting from the undefined layout means the old contents of a swapchain image need not be
  // kept; the pass leaves the image in the layout that presentation needs.
  targets.screenRenderPass =
      getRenderPass({1, 0, 0, std::int32_t(targets.surfaceFormat.format), 1},
                    {kFramesInFlight, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR});
  if (!targets.screenRenderPass) {
    releaseDisplayTargets();
    return "Display error";
  }
  windowCanvas.renderPass = targets.screenRenderPass;
  VkSemaphoreCreateInfo binary = vkRecord<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  // The render-finished semaphores of the first three swapchain images come with the
  // slots' image-available ones; a swapchain of more images makes its own.
  targets.renderFinished.assign(kFramesInFlight, VK_NULL_HANDLE);
  // Each pass makes one semaphore of each kind. If either fails, the display targets made so far
  // are released together before the error is returned.
  for (std::uint32_t j = 0; j < kFramesInFlight; ++j) {
    if (vkCreateSemaphore(vkDevice.device, &binary, nullptr, &targets.imageAvailable[j]) != VK_SUCCESS ||
        vkCreateSemaphore(vkDevice.device, &binary, nullptr, &targets.renderFinished[j]) != VK_SUCCESS) {
      releaseDisplayTargets();
      return "Display error";
    }
  }

  // A missing swapchain is rebuilt by the render step, so its code is not looked at.
  createSwapchain();

  // A window without area, with width or height 0, leaves the requested game size untouched.
  if (width != 0 && height != 0) {
    // The setup's locked game size is the first request; otherwise the game follows.
    if (WindowRecord* record = windowRecord.load(); record && record->settings.lockGameSize) {
      // Stops the game size from following the window, and the locked size is clamped before it is
      // stored as the request.
      requestedGameSize.followsWindow = false;
      clampGameSize(record->settings.gameWidth, record->settings.gameHeight, requestedGameSize.gameWidth,
                    requestedGameSize.gameHeight);
    }
    noteDisplaySize(std::int32_t(width), std::int32_t(height), std::int32_t(width), std::int32_t(height));
  }
  acquireSampler(defaultSamplerKey());
  // One hook for the process, however often a test brings the renderer up again.
  static std::once_flag displayHook;
  // The flag is static, so a second bring-up in the same process skips this and updateDisplaySize
  // is not registered twice from here.
  std::call_once(displayHook, [] { addUpdateHook({updateDisplaySize, -1000}); });
  currentCanvas = &windowCanvas;

  // An unusual surface format is only logged; set-up goes on with the format already stored.
  if (!format.standard) logWarning("Non-standard display format");

  if (addTimelineSemaphore() != VK_SUCCESS) return "Cmd fail";

  if (!createBuiltinMeshes()) return "Meshes fail";
  return "";
}

// Stops at the first stage that reports an error and returns its text unchanged. The later stages
// read globals that the earlier ones fill, so the order cannot be changed.
std::string initGraphicsDevice(const std::string& deviceName, const std::string& applicationName, SDL_Window* window,
                               std::uint32_t width, std::uint32_t height) {
  if (std::string error = startGraphicsInstance(applicationName, window); !error.empty()) return error;
  if (std::string error = chooseGraphicsDevice(deviceName, window); !error.empty()) return error;
  return setUpGraphicsDevice(width, height);
}

}  // namespace qv
