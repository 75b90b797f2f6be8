#pragma once
// The one logical device of the process, its queues and its memory allocator, and
// `initGraphicsDevice`, the whole of the renderer's start-up.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "graphics/vulkan/memory.h"
#include "graphics/vulkan/vulkan.h"

struct SDL_Window;

namespace qv {

struct CommandPool;

// One per distinct queue family in use. Several roles share a record when they share a
// family (the software device has one family for everything).
struct GpuQueue {
  std::uint32_t familyIndex = 0;
  VkQueue queue = VK_NULL_HANDLE;
  std::int32_t pendingBatch = -1;
  // Guards freeCommandPools only; taken inside submitMutex, never around it.
  std::mutex mutex;
  std::vector<CommandPool*> freeCommandPools;  // idle and reset, used last-in first-out
};

struct GraphicsDevice {
  VkDevice device = VK_NULL_HANDLE;
  std::unique_ptr<MemoryAllocator> allocator;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  std::set<std::string> enabledExtensions;
  VkPhysicalDeviceFeatures enabledFeatures{};
  VkPhysicalDeviceProperties properties{};
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  VkFormat depthStencilFormat = VK_FORMAT_UNDEFINED;
  GpuQueue* presentQueue = nullptr;
  GpuQueue* graphicsQueue = nullptr;
  GpuQueue* transferQueue = nullptr;
  // The records behind the three pointers, one per family, in ascending family index.
  std::vector<std::unique_ptr<GpuQueue>> queues;
  // Whether the optional features that later code asks about came back enabled.
  bool memoryPriority = false;
  bool lineRasterization = false;
};

extern GraphicsDevice vkDevice;

// The renderer's start-up (main thread, window created hidden). "" on success, else the
// reason for the graphics error box. After a failure shutdownGraphics still runs and
// removes what was made.
std::string initGraphicsDevice(const std::string& deviceName, const std::string& applicationName, SDL_Window* window,
                               std::uint32_t width, std::uint32_t height);

// initGraphicsDevice in its three stages, for tests that change the driver's answers in
// between: the instance; the surface and the device choice; the device-wide set-up.
std::string startGraphicsInstance(const std::string& applicationName, SDL_Window* window);
std::string chooseGraphicsDevice(const std::string& deviceName, SDL_Window* window);
std::string setUpGraphicsDevice(std::uint32_t width, std::uint32_t height);

// Graphics teardown: waits for the GPU and destroys everything the renderer made, children
// before parents, also after a set-up that stopped half-way.
void shutdownGraphics();

}  // namespace qv
