/*
 * Maps sampler settings to shared VkSampler handles. acquireSampler cleans the key, searches the
 * map and, on a miss, creates the sampler from what describeSampler returns. edgeClampedSampler
 * and samplerFilters go the other way, scanning the map for a handle to recover its key. One
 * non-recursive mutex guards the map, so a function holding it must not call another that takes
 * it.
 */
#include "graphics/vulkan/sampler_cache.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "graphics/vulkan/device.h"

namespace qv {

namespace {

// Reached from the game thread (getSampler, canvases) and from loader threads (canvases
// made while images load); held across creation so two threads never make one key twice.
std::mutex samplerCacheMutex;
std::map<SamplerKey, VkSampler> samplerCache;

}  // namespace

bool operator<(const SamplerKey& a, const SamplerKey& b) {
  // Compares field by field, filter first. Non-zero wrap values 1 and 2 are different keys, though
  // both describe a repeating sampler.
  return std::tie(a.filter, a.wrap, a.clamp, a.anisotropy) < std::tie(b.filter, b.wrap, b.clamp, b.anisotropy);
}

VkSamplerCreateInfo describeSampler(const SamplerKey& key, bool anisotropyFeature, float maxAnisotropy) {
  VkSamplerCreateInfo info = vkRecord<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  const bool linear = key.filter == 1;
  info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  const VkSamplerAddressMode mode = key.wrap    ? VK_SAMPLER_ADDRESS_MODE_REPEAT
                                    : key.clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
                                                : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeU = info.addressModeV = info.addressModeW = mode;
  info.mipLodBias = 0.0f;
  if (anisotropyFeature && key.anisotropy > 1.0f) {
    info.anisotropyEnable = VK_TRUE;
    // Asking for 16 on a device limited to 8 gives 8. The key keeps the 16, so requests for 16 and
    // 8 are cached as two samplers with equal settings.
    info.maxAnisotropy = std::min(key.anisotropy, maxAnisotropy);
  } else {
    info.anisotropyEnable = VK_FALSE;
    info.maxAnisotropy = 1.0f;
  }
  info.compareEnable = VK_FALSE;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  info.minLod = 0.0f;
  info.maxLod = 1000.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  return info;
}

VkSampler acquireSampler(SamplerKey key) {
  // NaN compares false both ways and would break the map's order.
  if (std::isnan(key.anisotropy)) key.anisotropy = 1.0f;
  std::lock_guard lock(samplerCacheMutex);
  if (auto it = samplerCache.find(key); it != samplerCache.end()) return it->second;
  const VkSamplerCreateInfo info = describeSampler(key, vkDevice.enabledFeatures.samplerAnisotropy,
                                                   vkDevice.properties.limits.maxSamplerAnisotropy);
  VkSampler sampler = VK_NULL_HANDLE;
  if (vkCreateSampler(vkDevice.device, &info, nullptr, &sampler) != VK_SUCCESS || !sampler) return VK_NULL_HANDLE;
  samplerCache.emplace(key, sampler);
  return sampler;
}

VkSampler edgeClampedSampler(VkSampler sampler) {
  SamplerKey key;
  {
    // This scope copies the key out and drops the lock before acquireSampler takes the same mutex;
    // calling it with the lock held would deadlock.
    std::lock_guard lock(samplerCacheMutex);
    auto it = std::find_if(samplerCache.begin(), samplerCache.end(),
                           [sampler](const auto& entry) { return entry.second == sampler; });
    // A null handle ends here too, since null is never stored.
    if (it == samplerCache.end()) return sampler;
    key = it->first;
  }
  // clamp alone is not enough: with wrap also set the sampler repeats, so it still needs a clamped
  // counterpart.
  if (!key.wrap && key.clamp) return sampler;
  key.wrap = 0;
  key.clamp = 1;
  const VkSampler clamped = acquireSampler(key);
  return clamped ? clamped : sampler;
}

bool samplerFilters(VkSampler sampler) {
  std::lock_guard lock(samplerCacheMutex);
  for (const auto& [key, cached] : samplerCache)
    if (cached == sampler) return key.filter != 0;
  return false;
}

std::size_t samplerCount() {
  std::lock_guard lock(samplerCacheMutex);
  return samplerCache.size();
}

void destroySamplers() {
  std::lock_guard lock(samplerCacheMutex);
  for (auto& [key, sampler] : samplerCache) vkDestroySampler(vkDevice.device, sampler, nullptr);
  // Forgets the destroyed handles, so a later acquireSampler cannot return one.
  samplerCache.clear();
}

}  // namespace qv
