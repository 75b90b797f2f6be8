/*
 * Creates, fills and tears down the descriptor data a canvas keeps for each material it draws
 * with. Instances live in canvas.instances under the material's serial; a lookup that misses
 * creates one. Each bound image holds a keep-alive use until its slot is rebound or
 * releaseFrameBindings runs, and the dirty flags record what has to be written again.
 */
#include "graphics/material_instance.h"

#include <new>

#include "graphics/canvas.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/submission.h"

namespace qv {

// A null layout also gives 2. After a failed allocation the descriptors are reset, so no
// half-built state is left behind.
int initStageInstance(DescriptorLayout* layout, const StageInterface* stage, StageInstance& instance) {
  if (!layout) return 2;
  try {
    initStageDescriptors(instance.descriptors, layout);
  } catch (const std::bad_alloc&) {
    instance.descriptors = StageDescriptors{};
    return 2;
  }
  // Set once here because bindMaterialTexture fills in only the sampler and the view.
  for (std::uint32_t i = 0; i < layout->imageCount; ++i)
    instance.descriptors.imageInfo(i).imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  instance.stage = stage;
  return 0;
}

MaterialInstance* createMaterialInstance(Canvas& canvas, Material& material) {
  MaterialInstance made;
  if (initStageInstance(material.shaper->stage.descriptorLayout, &material.shaper->stage, made.shaper) != 0 ||
      initStageInstance(material.painter->stage.descriptorLayout, &material.painter->stage, made.painter) != 0)
    return nullptr;
  try {
    return &canvas.instances.emplace(material.serial, std::move(made)).first->second;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

MaterialInstance* findMaterialInstance(Canvas& canvas, Material& material) {
  auto it = canvas.instances.find(material.serial);
  if (it != canvas.instances.end()) return &it->second;
  return createMaterialInstance(canvas, material);
}

bool bindMaterialTexture(StageInstance& instance, std::uint32_t slot, VkImageView view, KeepAlive& keepAlive,
                         VkSampler sampler) {
  StageDescriptors& descriptors = instance.descriptors;
  if (!descriptors.layout || slot >= descriptors.images.size()) return false;
  // The slot is emptied before the old use is given back, so it stays empty if the new object then
  // refuses a use.
  if (KeepAlive* old = descriptors.images[slot]) {
    descriptors.images[slot] = nullptr;
    releaseKeepAliveUse(*old);
  }
  if (!addKeepAliveUse(keepAlive)) return false;
  descriptors.images[slot] = &keepAlive;
  VkDescriptorImageInfo& info = descriptors.imageInfo(slot);
  info.sampler = sampler;
  info.imageView = view;
  descriptors.dirty = true;
  return true;
}

void releaseFrameBindings(Canvas& canvas) {
  // The tickets must be retired first: the descriptor sets below go back for reuse, which is
  // allowed only once submitted work no longer reads them.
  for (SubmitTicket& ticket : canvas.tickets) retireSubmitTicket(ticket);
  for (auto& [serial, instance] : canvas.instances)
    for (StageInstance* stage : {&instance.shaper, &instance.painter}) {
      for (KeepAlive*& slot : stage->descriptors.images)
        if (slot) {
          KeepAlive* held = slot;
          slot = nullptr;
          releaseKeepAliveUse(*held);
        }
      // No work uses the set any more: it goes straight back to its layout.
      if (stage->descriptors.set) returnDescriptorSet({stage->descriptors.set, stage->descriptors.layout});
      stage->descriptors.set = VK_NULL_HANDLE;
      stage->descriptors.storage.clear();
      stage->descriptors.storage.shrink_to_fit();
    }
  canvas.instances.clear();
}

// Only flags change; bound images and uniform bytes stay as they are.
void markMaterialInstancesChanged(Canvas& canvas) {
  for (auto& [serial, instance] : canvas.instances)
    for (StageInstance* stage : {&instance.shaper, &instance.painter}) {
      stage->descriptors.dirty = true;
      // Only a stage with a uniform block has uniform data to upload; flagging one
      // without would write its buffer record over the first image record.
      stage->descriptors.uniformDirty = stage->descriptors.layout && stage->descriptors.layout->uniformSize > 0;
    }
}

}  // namespace qv
