#pragma once
// Per canvas and material: the inputs of both stages (uniform bytes, bound images and the
// descriptor set that carries them).
//
// How to use: `findMaterialInstance(canvas, material)` gives the instance (made on first
// use; null when its data cannot be allocated). Write uniforms with
// `setStageMember(stage, member, bytes)` and images with `bindMaterialTexture`; the draw
// recorder uploads and binds what changed.

#include <cstdint>
#include <cstring>

#include "graphics/shader_file.h"
#include "graphics/vulkan/descriptor_cache.h"

namespace qv {

struct Canvas;
struct KeepAlive;
struct Material;
struct StageInterface;

struct StageInstance {
  StageDescriptors descriptors;  // keep-alive uses per slot, layout, dirty flags, data, set
  const StageInterface* stage = nullptr;
};

struct MaterialInstance {
  StageInstance shaper;
  StageInstance painter;
};

// 0, or 2 when the data block cannot be allocated (nothing changed then).
int initStageInstance(DescriptorLayout* layout, const StageInterface* stage, StageInstance& instance);
MaterialInstance* createMaterialInstance(Canvas& canvas, Material& material);
MaterialInstance* findMaterialInstance(Canvas& canvas, Material& material);

// Writes a member's bytes into the uniform block and marks the uniform data changed; the
// same bytes again change nothing (the copy already uploaded this frame still holds them).
inline void setStageMember(StageInstance& instance, UniformMember member, const void* bytes) {
  if (member.size == 0) return;
  std::uint8_t* to = instance.descriptors.uniformData() + member.offset;
  if (std::memcmp(to, bytes, member.size) == 0) return;
  std::memcpy(to, bytes, member.size);
  instance.descriptors.uniformDirty = true;
}

// Puts one image into one slot; false (slot left empty) when the object refuses a use.
bool bindMaterialTexture(StageInstance& instance, std::uint32_t slot, VkImageView view, KeepAlive& keepAlive,
                         VkSampler sampler);

// Retires the canvas's frames and releases every binding of every instance (the canvas
// is being destroyed).
void releaseFrameBindings(Canvas& canvas);

// Marks every instance of the canvas changed, so its first draw of a render rebinds.
void markMaterialInstancesChanged(Canvas& canvas);

}  // namespace qv
