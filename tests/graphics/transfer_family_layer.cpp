// VK_LAYER_QV_transfer_family: a Vulkan layer for the tests that gives a device of one queue
// family (the software device) a second family that can only copy, as most discrete GPUs
// have. The engine then records its uploads on that family and hands what it copied to the
// graphics family with release and acquire barriers chained by semaphores; under the
// validation layer, enabled above this one, that path is checked as on such a GPU.
//
// Below the layer the extra family is the first family: its queues are that family's queues
// (the device makes no more queues than the family has), its command pools that family's
// pools, and an ownership transfer between the two families becomes, on the one real family,
// the release's barrier with its layout change and an acquire that changes nothing but makes
// the copied data visible. Queue handles of the extra family are the layer's own objects, so
// the layers above see distinct queues.
//
// Built without the sanitizers: the loader opens it in sanitized and plain processes alike.

#include <dlfcn.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* kLayerName = "VK_LAYER_QV_transfer_family";

using DispatchKey = void*;
template <typename Handle>
DispatchKey keyOf(Handle handle) {
  return *reinterpret_cast<DispatchKey*>(handle);
}

struct InstanceData {
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr next = nullptr;
  PFN_vkDestroyInstance destroyInstance = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties familyProperties = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties2 familyProperties2 = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceSupportKHR surfaceSupport = nullptr;
};

// A queue of the extra family as the layers above see it. Its first word is the loader's
// dispatch pointer, as in every dispatchable handle.
struct ExtraQueue {
  void* loaderData = nullptr;
  VkQueue real = VK_NULL_HANDLE;
};

struct DeviceData {
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkGetDeviceProcAddr next = nullptr;
  PFN_vkSetDeviceLoaderData setLoaderData = nullptr;
  std::uint32_t extraFamily = 0;     // its index: the number of the real families
  std::uint32_t firstFamilyQueues = 0;
  PFN_vkDestroyDevice destroyDevice = nullptr;
  PFN_vkGetDeviceQueue getDeviceQueue = nullptr;
  PFN_vkGetDeviceQueue2 getDeviceQueue2 = nullptr;
  PFN_vkQueueSubmit queueSubmit = nullptr;
  PFN_vkQueueSubmit2 queueSubmit2 = nullptr;
  PFN_vkQueueWaitIdle queueWaitIdle = nullptr;
  PFN_vkQueueBindSparse queueBindSparse = nullptr;
  PFN_vkQueuePresentKHR queuePresent = nullptr;
  PFN_vkCreateCommandPool createCommandPool = nullptr;
  PFN_vkDestroyCommandPool destroyCommandPool = nullptr;
  PFN_vkAllocateCommandBuffers allocateCommandBuffers = nullptr;
  PFN_vkFreeCommandBuffers freeCommandBuffers = nullptr;
  PFN_vkCmdPipelineBarrier pipelineBarrier = nullptr;
  PFN_vkCreateBuffer createBuffer = nullptr;
  PFN_vkCreateImage createImage = nullptr;

  std::vector<std::unique_ptr<ExtraQueue>> extraQueues;  // by queue index, made on request
  // The family each pool and command buffer was made for, as the layers above asked.
  struct BufferOrigin {
    VkCommandPool pool;
    std::uint32_t family;
  };
  std::unordered_map<VkCommandPool, std::uint32_t> poolFamily;
  std::unordered_map<VkCommandBuffer, BufferOrigin> bufferOrigin;
};

// Guards the tables and the data in them.
std::mutex layerMutex;
// Held around every use of a real queue, which two queues of the layers above may share.
std::mutex queueMutex;
std::unordered_map<DispatchKey, std::unique_ptr<InstanceData>> instances;
std::unordered_map<DispatchKey, std::unique_ptr<DeviceData>> devices;

InstanceData* instanceOf(DispatchKey key) {
  std::lock_guard lock(layerMutex);
  auto found = instances.find(key);
  return found == instances.end() ? nullptr : found->second.get();
}

DeviceData* deviceOf(DispatchKey key) {
  std::lock_guard lock(layerMutex);
  auto found = devices.find(key);
  return found == devices.end() ? nullptr : found->second.get();
}

std::uint32_t realFamilyCount(InstanceData& data, VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  data.familyProperties(physical, &count, nullptr);
  return count;
}

// What the extra family offers: copies, one queue, the first family's timestamps; any
// offset and extent in its copies.
VkQueueFamilyProperties extraFamilyProperties(const VkQueueFamilyProperties& first) {
  VkQueueFamilyProperties extra{};
  extra.queueFlags = VK_QUEUE_TRANSFER_BIT;
  extra.queueCount = 1;
  extra.timestampValidBits = first.timestampValidBits;
  extra.minImageTransferGranularity = {1, 1, 1};
  return extra;
}

std::uint32_t realFamily(const DeviceData& data, std::uint32_t family) {
  return family == data.extraFamily ? 0 : family;
}

VkQueue realQueue(const DeviceData& data, VkQueue queue) {
  std::lock_guard lock(layerMutex);
  for (const auto& extra : data.extraQueues)
    if (extra && reinterpret_cast<VkQueue>(extra.get()) == queue) return extra->real;
  return queue;
}

// ---- instance

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
  auto* chain = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(info->pNext));
  while (chain && !(chain->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO &&
                    chain->function == VK_LAYER_LINK_INFO))
    chain = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(chain->pNext));
  if (!chain) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr next = chain->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  chain->u.pLayerInfo = chain->u.pLayerInfo->pNext;
  auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  VkResult result = create(info, allocator, instance);
  if (result != VK_SUCCESS) return result;

  auto data = std::make_unique<InstanceData>();
  data->instance = *instance;
  data->next = next;
  auto get = [&](const char* name) { return next(*instance, name); };
  data->destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
  data->familyProperties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(get("vkGetPhysicalDeviceQueueFamilyProperties"));
  data->familyProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(
      get("vkGetPhysicalDeviceQueueFamilyProperties2"));
  data->surfaceSupport =
      reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(get("vkGetPhysicalDeviceSurfaceSupportKHR"));
  std::lock_guard lock(layerMutex);
  instances[keyOf(*instance)] = std::move(data);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
  if (!instance) return;
  std::unique_ptr<InstanceData> data;
  {
    std::lock_guard lock(layerMutex);
    auto found = instances.find(keyOf(instance));
    if (found == instances.end()) return;
    data = std::move(found->second);
    instances.erase(found);
  }
  data->destroyInstance(instance, allocator);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice physical, std::uint32_t* count,
                                                                  VkQueueFamilyProperties* properties) {
  InstanceData& data = *instanceOf(keyOf(physical));
  const std::uint32_t real = realFamilyCount(data, physical);
  if (!properties) {
    *count = real + 1;
    return;
  }
  std::vector<VkQueueFamilyProperties> all(real);
  std::uint32_t got = real;
  data.familyProperties(physical, &got, all.data());
  if (got == 0) {
    *count = 0;
    return;
  }
  all.resize(got);
  all.push_back(extraFamilyProperties(all.front()));
  *count = std::min<std::uint32_t>(*count, std::uint32_t(all.size()));
  std::copy_n(all.begin(), *count, properties);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice physical, std::uint32_t* count,
                                                                   VkQueueFamilyProperties2* properties) {
  InstanceData& data = *instanceOf(keyOf(physical));
  const std::uint32_t real = realFamilyCount(data, physical);
  if (!properties) {
    *count = real + 1;
    return;
  }
  // The driver fills the real families with whatever records their chains ask for; the
  // extra family's chained records are left as the caller made them.
  std::uint32_t asked = std::min(*count, real);
  data.familyProperties2(physical, &asked, properties);
  if (*count > asked && asked == real && real > 0) {
    properties[real].queueFamilyProperties = extraFamilyProperties(properties[0].queueFamilyProperties);
    ++asked;
  }
  *count = asked;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice physical, std::uint32_t family,
                                                                 VkSurfaceKHR surface, VkBool32* supported) {
  InstanceData& data = *instanceOf(keyOf(physical));
  if (family == realFamilyCount(data, physical)) {
    *supported = VK_FALSE;  // a copy-only family presents nothing
    return VK_SUCCESS;
  }
  return data.surfaceSupport(physical, family, surface, supported);
}

// ---- device

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator, VkDevice* device) {
  InstanceData& instance = *instanceOf(keyOf(physical));
  VkLayerDeviceCreateInfo* link = nullptr;
  PFN_vkSetDeviceLoaderData setLoaderData = nullptr;
  for (auto* chain = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(info->pNext)); chain;
       chain = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(chain->pNext))) {
    if (chain->sType != VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO) continue;
    if (chain->function == VK_LAYER_LINK_INFO && !link) link = chain;
    if (chain->function == VK_LOADER_DATA_CALLBACK) setLoaderData = chain->u.pfnSetDeviceLoaderData;
  }
  if (!link || !setLoaderData) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr nextDevice = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  auto create = reinterpret_cast<PFN_vkCreateDevice>(nextInstance(instance.instance, "vkCreateDevice"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  // The loader stacks layers in the order it found their manifests. Below this layer the
  // validation layer would see one family and check nothing of the transfer path: refuse.
  Dl_info below{};
  if (dladdr(reinterpret_cast<void*>(create), &below) && below.dli_fname &&
      std::strstr(below.dli_fname, "VkLayer_khronos_validation")) {
    std::fprintf(stderr, "%s: the validation layer is below this layer, where it cannot see the transfer family "
                         "(list its folder before this layer's in VK_LAYER_PATH)\n", kLayerName);
    return VK_ERROR_INITIALIZATION_FAILED;
  }

  // The extra family's queues are the first family's: its request joins the first family's,
  // for as many queues as that family has.
  const std::uint32_t extra = realFamilyCount(instance, physical);
  std::vector<VkQueueFamilyProperties> families(extra);
  std::uint32_t familyCount = extra;
  instance.familyProperties(physical, &familyCount, families.data());
  const std::uint32_t firstQueues = familyCount ? families[0].queueCount : 0;
  std::vector<VkDeviceQueueCreateInfo> queues;
  const VkDeviceQueueCreateInfo* extraRequest = nullptr;
  for (std::uint32_t i = 0; i < info->queueCreateInfoCount; ++i) {
    if (info->pQueueCreateInfos[i].queueFamilyIndex == extra)
      extraRequest = &info->pQueueCreateInfos[i];
    else
      queues.push_back(info->pQueueCreateInfos[i]);
  }
  if (extraRequest) {
    auto first = std::find_if(queues.begin(), queues.end(),
                              [](const VkDeviceQueueCreateInfo& q) { return q.queueFamilyIndex == 0; });
    const std::uint32_t wanted = std::min(extraRequest->queueCount, firstQueues);
    if (first == queues.end()) {
      VkDeviceQueueCreateInfo moved = *extraRequest;
      moved.queueFamilyIndex = 0;
      moved.queueCount = wanted;
      queues.push_back(moved);
    } else if (first->queueCount < wanted) {
      first->queueCount = wanted;
      first->pQueuePriorities = extraRequest->pQueuePriorities;
    }
  }
  VkDeviceCreateInfo changed = *info;
  changed.queueCreateInfoCount = std::uint32_t(queues.size());
  changed.pQueueCreateInfos = queues.data();
  VkResult result = create(physical, &changed, allocator, device);
  if (result != VK_SUCCESS) return result;

  auto data = std::make_unique<DeviceData>();
  data->device = *device;
  data->next = nextDevice;
  data->setLoaderData = setLoaderData;
  data->extraFamily = extra;
  data->firstFamilyQueues = firstQueues;
  auto get = [&](const char* name) { return nextDevice(*device, name); };
#define QV_NEXT(field, name) data->field = reinterpret_cast<PFN_##name>(get(#name))
  QV_NEXT(destroyDevice, vkDestroyDevice);
  QV_NEXT(getDeviceQueue, vkGetDeviceQueue);
  QV_NEXT(getDeviceQueue2, vkGetDeviceQueue2);
  QV_NEXT(queueSubmit, vkQueueSubmit);
  QV_NEXT(queueSubmit2, vkQueueSubmit2);
  QV_NEXT(queueWaitIdle, vkQueueWaitIdle);
  QV_NEXT(queueBindSparse, vkQueueBindSparse);
  QV_NEXT(queuePresent, vkQueuePresentKHR);
  QV_NEXT(createCommandPool, vkCreateCommandPool);
  QV_NEXT(destroyCommandPool, vkDestroyCommandPool);
  QV_NEXT(allocateCommandBuffers, vkAllocateCommandBuffers);
  QV_NEXT(freeCommandBuffers, vkFreeCommandBuffers);
  QV_NEXT(pipelineBarrier, vkCmdPipelineBarrier);
  QV_NEXT(createBuffer, vkCreateBuffer);
  QV_NEXT(createImage, vkCreateImage);
#undef QV_NEXT
  std::lock_guard lock(layerMutex);
  devices[keyOf(*device)] = std::move(data);
  // The line the tests look for: the layer ran, and the device was made with the family.
  if (extraRequest)
    std::fprintf(stderr, "%s: queue family %u (transfer only) runs on family 0\n", kLayerName, unsigned(extra));
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
  if (!device) return;
  std::unique_ptr<DeviceData> data;
  {
    std::lock_guard lock(layerMutex);
    auto found = devices.find(keyOf(device));
    if (found == devices.end()) return;
    data = std::move(found->second);
    devices.erase(found);
  }
  data->destroyDevice(device, allocator);
}

// The extra family's queue `index`: one of the layer's objects around the first family's
// queue of that index (or its last queue).
VkQueue extraQueue(DeviceData& data, std::uint32_t index) {
  std::lock_guard lock(layerMutex);
  if (data.extraQueues.size() <= index) data.extraQueues.resize(index + 1);
  std::unique_ptr<ExtraQueue>& made = data.extraQueues[index];
  if (!made) {
    auto queue = std::make_unique<ExtraQueue>();
    data.getDeviceQueue(data.device, 0, std::min(index, data.firstFamilyQueues - 1), &queue->real);
    if (!queue->real || data.setLoaderData(data.device, queue.get()) != VK_SUCCESS) return VK_NULL_HANDLE;
    made = std::move(queue);
  }
  return reinterpret_cast<VkQueue>(made.get());
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice device, std::uint32_t family, std::uint32_t index, VkQueue* queue) {
  DeviceData& data = *deviceOf(keyOf(device));
  if (family == data.extraFamily)
    *queue = extraQueue(data, index);
  else
    data.getDeviceQueue(device, family, index, queue);
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* info, VkQueue* queue) {
  DeviceData& data = *deviceOf(keyOf(device));
  if (info->queueFamilyIndex == data.extraFamily)
    *queue = extraQueue(data, info->queueIndex);
  else
    data.getDeviceQueue2(device, info, queue);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                           VkFence fence) {
  DeviceData& data = *deviceOf(keyOf(queue));
  std::lock_guard lock(queueMutex);
  return data.queueSubmit(realQueue(data, queue), count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit2(VkQueue queue, std::uint32_t count, const VkSubmitInfo2* submits,
                                            VkFence fence) {
  DeviceData& data = *deviceOf(keyOf(queue));
  std::lock_guard lock(queueMutex);
  return data.queueSubmit2(realQueue(data, queue), count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueWaitIdle(VkQueue queue) {
  DeviceData& data = *deviceOf(keyOf(queue));
  std::lock_guard lock(queueMutex);
  return data.queueWaitIdle(realQueue(data, queue));
}

VKAPI_ATTR VkResult VKAPI_CALL QueueBindSparse(VkQueue queue, std::uint32_t count, const VkBindSparseInfo* binds,
                                               VkFence fence) {
  DeviceData& data = *deviceOf(keyOf(queue));
  std::lock_guard lock(queueMutex);
  return data.queueBindSparse(realQueue(data, queue), count, binds, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
  DeviceData& data = *deviceOf(keyOf(queue));
  std::lock_guard lock(queueMutex);
  return data.queuePresent(realQueue(data, queue), info);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator, VkCommandPool* pool) {
  DeviceData& data = *deviceOf(keyOf(device));
  VkCommandPoolCreateInfo changed = *info;
  changed.queueFamilyIndex = realFamily(data, info->queueFamilyIndex);
  VkResult result = data.createCommandPool(device, &changed, allocator, pool);
  if (result == VK_SUCCESS) {
    std::lock_guard lock(layerMutex);
    data.poolFamily[*pool] = info->queueFamilyIndex;
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyCommandPool(VkDevice device, VkCommandPool pool,
                                              const VkAllocationCallbacks* allocator) {
  DeviceData& data = *deviceOf(keyOf(device));
  {
    std::lock_guard lock(layerMutex);
    data.poolFamily.erase(pool);
    // The pool's command buffers go with it; their handles may come back from another pool.
    std::erase_if(data.bufferOrigin, [pool](const auto& entry) { return entry.second.pool == pool; });
  }
  data.destroyCommandPool(device, pool, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* info,
                                                      VkCommandBuffer* buffers) {
  DeviceData& data = *deviceOf(keyOf(device));
  VkResult result = data.allocateCommandBuffers(device, info, buffers);
  if (result == VK_SUCCESS) {
    std::lock_guard lock(layerMutex);
    auto family = data.poolFamily.find(info->commandPool);
    for (std::uint32_t i = 0; i < info->commandBufferCount; ++i)
      data.bufferOrigin[buffers[i]] = {info->commandPool, family == data.poolFamily.end() ? 0 : family->second};
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL FreeCommandBuffers(VkDevice device, VkCommandPool pool, std::uint32_t count,
                                              const VkCommandBuffer* buffers) {
  DeviceData& data = *deviceOf(keyOf(device));
  {
    std::lock_guard lock(layerMutex);
    for (std::uint32_t i = 0; i < count; ++i) data.bufferOrigin.erase(buffers[i]);
  }
  data.freeCommandBuffers(device, pool, count, buffers);
}

// An ownership transfer between two families is, below the layer, a barrier within the
// first family: the release half keeps the layout change (it happens once, between the
// halves), the acquire half only makes the data visible to its stages.
template <typename Barrier>
void mapOwnership(const DeviceData& data, std::uint32_t recordingFamily, Barrier& barrier) {
  const std::uint32_t from = barrier.srcQueueFamilyIndex, to = barrier.dstQueueFamilyIndex;
  if (from == to || from == VK_QUEUE_FAMILY_IGNORED || to == VK_QUEUE_FAMILY_IGNORED) return;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  if (realFamily(data, from) != realFamily(data, to)) {
    barrier.srcQueueFamilyIndex = realFamily(data, from);
    barrier.dstQueueFamilyIndex = realFamily(data, to);
    return;
  }
  if constexpr (std::is_same_v<Barrier, VkImageMemoryBarrier>)
    if (recordingFamily == to) barrier.oldLayout = barrier.newLayout;
}

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier(VkCommandBuffer buffer, VkPipelineStageFlags srcStages,
                                              VkPipelineStageFlags dstStages, VkDependencyFlags flags,
                                              std::uint32_t memoryCount, const VkMemoryBarrier* memory,
                                              std::uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                              std::uint32_t imageCount, const VkImageMemoryBarrier* images) {
  DeviceData& data = *deviceOf(keyOf(buffer));
  std::uint32_t family = 0;
  {
    std::lock_guard lock(layerMutex);
    auto found = data.bufferOrigin.find(buffer);
    if (found != data.bufferOrigin.end()) family = found->second.family;
  }
  std::vector<VkBufferMemoryBarrier> bufferBarriers(buffers, buffers + bufferCount);
  std::vector<VkImageMemoryBarrier> imageBarriers(images, images + imageCount);
  for (auto& barrier : bufferBarriers) mapOwnership(data, family, barrier);
  for (auto& barrier : imageBarriers) mapOwnership(data, family, barrier);
  data.pipelineBarrier(buffer, srcStages, dstStages, flags, memoryCount, memory, bufferCount, bufferBarriers.data(),
                       imageCount, imageBarriers.data());
}

// Resources shared between families name them in their creation: the extra family is the
// first one there, and a list left with one family is no sharing at all.
template <typename Info, typename Create, typename Handle>
VkResult createShared(const DeviceData& data, Create create, VkDevice device, const Info* info,
                      const VkAllocationCallbacks* allocator, Handle* out) {
  if (info->sharingMode != VK_SHARING_MODE_CONCURRENT) return create(device, info, allocator, out);
  std::vector<std::uint32_t> families;
  for (std::uint32_t i = 0; i < info->queueFamilyIndexCount; ++i) {
    const std::uint32_t family = realFamily(data, info->pQueueFamilyIndices[i]);
    if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
  }
  Info changed = *info;
  changed.queueFamilyIndexCount = std::uint32_t(families.size());
  changed.pQueueFamilyIndices = families.data();
  if (families.size() < 2) {
    changed.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    changed.queueFamilyIndexCount = 0;
    changed.pQueueFamilyIndices = nullptr;
  }
  return create(device, &changed, allocator, out);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                            const VkAllocationCallbacks* allocator, VkBuffer* buffer) {
  DeviceData& data = *deviceOf(keyOf(device));
  return createShared(data, data.createBuffer, device, info, allocator, buffer);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice device, const VkImageCreateInfo* info,
                                           const VkAllocationCallbacks* allocator, VkImage* image) {
  DeviceData& data = *deviceOf(keyOf(device));
  return createShared(data, data.createImage, device, info, allocator, image);
}

// ---- look-up

struct Entry {
  const char* name;
  PFN_vkVoidFunction function;
};

#define QV_ENTRY(name) {"vk" #name, reinterpret_cast<PFN_vkVoidFunction>(&name)}
const Entry kDeviceEntries[] = {
    QV_ENTRY(DestroyDevice),      QV_ENTRY(GetDeviceQueue),         QV_ENTRY(GetDeviceQueue2),
    QV_ENTRY(QueueSubmit),        QV_ENTRY(QueueSubmit2),           {"vkQueueSubmit2KHR", reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit2)},
    QV_ENTRY(QueueWaitIdle),      QV_ENTRY(QueueBindSparse),        QV_ENTRY(QueuePresentKHR),
    QV_ENTRY(CreateCommandPool),  QV_ENTRY(DestroyCommandPool),     QV_ENTRY(AllocateCommandBuffers),
    QV_ENTRY(FreeCommandBuffers), QV_ENTRY(CmdPipelineBarrier),     QV_ENTRY(CreateBuffer),
    QV_ENTRY(CreateImage),
};
const Entry kInstanceEntries[] = {
    QV_ENTRY(CreateInstance),
    QV_ENTRY(DestroyInstance),
    QV_ENTRY(GetPhysicalDeviceQueueFamilyProperties),
    QV_ENTRY(GetPhysicalDeviceQueueFamilyProperties2),
    {"vkGetPhysicalDeviceQueueFamilyProperties2KHR",
     reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties2)},
    QV_ENTRY(GetPhysicalDeviceSurfaceSupportKHR),
    QV_ENTRY(CreateDevice),
};
#undef QV_ENTRY

template <std::size_t N>
PFN_vkVoidFunction findEntry(const Entry (&entries)[N], const char* name) {
  for (const Entry& entry : entries)
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
  if (PFN_vkVoidFunction own = findEntry(kDeviceEntries, name)) return own;
  DeviceData* data = deviceOf(keyOf(device));
  return data ? data->next(device, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name) {
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr);
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr);
  if (PFN_vkVoidFunction own = findEntry(kInstanceEntries, name)) return own;
  if (PFN_vkVoidFunction own = findEntry(kDeviceEntries, name)) return own;
  if (!instance) return nullptr;
  InstanceData* data = instanceOf(keyOf(instance));
  return data ? data->next(instance, name) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
  if (!version || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
  if (version->loaderLayerInterfaceVersion > 2) version->loaderLayerInterfaceVersion = 2;
  version->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
  version->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
  version->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}
