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

// Copies `size` bytes over `to` unless they are there already; true when they were not.
inline bool replaceBytes(std::uint8_t* to, const void* bytes, std::size_t size) {
  if (std::memcmp(to, bytes, size) == 0) return false;
  std::memcpy(to, bytes, size);
  return true;
}

// Writes a member's bytes into the uniform block and marks the uniform data changed; the
// same bytes again change nothing (the copy already uploaded this frame still holds them).
inline void setStageMember(StageInstance& instance, UniformMember member, const void* bytes) {
  if (member.size == 0) return;
  std::uint8_t* to = instance.descriptors.uniformData() + member.offset;
  // A 4 x 4 matrix (the draw matrix, set on every draw, and the dye) is copied as a size
  // known when compiling, a few vector moves: a size read at run time compiles to a string
  // move, one step per byte.
  if (!(member.size == 64 ? replaceBytes(to, bytes, 64) : replaceBytes(to, bytes, member.size))) return;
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
