#pragma once
// Samplers made once per setting and shared by everyone who asks for the same one.
// How to use: `acquireSampler({filter, wrap, clamp, anisotropy})` from any thread gives the
// shared VkSampler (null when the driver refuses; nothing is cached then). Never destroy
// what it returns: `destroySamplers` at shutdown takes them all down.

#include <compare>
#include <cstdint>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct SamplerKey {
  std::uint8_t filter = 0;  // 0 nearest, 1 linear
  std::uint8_t wrap = 0;    // non-zero: repeat
  std::uint8_t clamp = 0;   // non-zero: clamp to edge (looked at only without wrap)
  float anisotropy = 1.0f;
};

// Ordered by the bytes, then the float. The key's anisotropy is never NaN (acquireSampler
// replaces it), so the order is strict and weak.
bool operator<(const SamplerKey& a, const SamplerKey& b);

// The settings a key turns into, for a device with or without the anisotropy feature.
VkSamplerCreateInfo describeSampler(const SamplerKey& key, bool anisotropyFeature, float maxAnisotropy);

VkSampler acquireSampler(SamplerKey key);

// The sampler with `sampler`'s filter and anisotropy that clamps to the edge (neither
// repeating nor showing the border); `sampler` itself when it is not one of the cache's
// or no such sampler can be made.
VkSampler edgeClampedSampler(VkSampler sampler);

// True when `sampler` is one of the cache's and samples linearly (smooth); false for a
// nearest one and for any other handle.
bool samplerFilters(VkSampler sampler);

// The default sampler every canvas starts with: nearest, clamped to the border.
inline SamplerKey defaultSamplerKey() { return {0, 0, 0, 1.0f}; }

// How many distinct samplers exist (for tests and diagnostics).
std::size_t samplerCount();

// Shutdown: destroys every cached sampler and empties the cache.
void destroySamplers();

}  // namespace qv
