/*
 * Keeps a canvas's stacks of matrices, dyes, scissors, samplers and materials, and turns their top
 * entries into Vulkan commands when a draw is recorded. resetCanvasState starts a picture by
 * cutting the stacks to their base entries and forgetting what was bound; the push, pop and edit
 * calls then change the tops, and canvasDraw reads them. Scissor changes are recorded at once,
 * while matrix, dye and material wait for the next draw. Two caches save work between draws:
 * matrixBlock, guarded by matrixDirty, and lastBound, which must match what the command buffer has
 * bound.
 */
#include "graphics/draw_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/log.h"
#include "graphics/lua_draw_call.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"

namespace qv {

DrawMatrix identityMatrix() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}; }

// canvas.graphics must already point at the frame's recorder, though its command buffer may be
// null: the stacks are then still reset and just the Vulkan commands are left out.
void resetCanvasState(Canvas& canvas, const VkRect2D& renderArea) {
  VkCommandBuffer commands = canvas.commands();
  // Viewport and scissor are dynamic state, which a newly begun command buffer does not inherit,
  // so both are recorded before the first draw.
  if (commands) vkCmdSetViewport(commands, 0, 1, &canvas.viewport);
  const ScissorRect area{renderArea.offset.x, renderArea.offset.y, renderArea.extent.width, renderArea.extent.height};
  canvas.scissorStack.assign(1, area);
  if (commands) vkCmdSetScissor(commands, 0, 1, &renderArea);
  // Shrinking with resize keeps the vector's capacity, so later pushes up to the earlier depth do
  // not allocate.
  canvas.matrixStack.resize(1);
  canvas.matrixStack[0] = identityMatrix();
  canvas.matrixDirty = true;
  canvas.dyeStack.resize(1);
  canvas.dyeStack[0] = identityDye();
  canvas.materialStack.resize(1);
  canvas.materialStack[0] = nullptr;
  // The empty entry this depth pointed at may just have been cut off with the stack.
  canvas.loadingMaterialDepth = 0;
  // Sampler handles outlive no device: asked afresh each picture.
  canvas.filterAsked = VK_NULL_HANDLE;
  canvas.filterAnswer = false;
  // Unlike the other stacks, the base sampler survives the reset; a null one is added just when
  // the stack is empty.
  if (canvas.samplerStack.empty())
    canvas.samplerStack.push_back(VK_NULL_HANDLE);
  else
    canvas.samplerStack.resize(1);
  // A stale record here would make the first draws skip binds that the new command buffer still
  // needs.
  canvas.lastBound = LastBound{};
  markMaterialInstancesChanged(canvas);
}

// Fills a column-major 4x4 matrix: right goes to the first column, up to the second and
// translation to the fourth, while z passes through unchanged. The factors scale pixels to clip
// units and the -1 and +1 move the origin to the clip corner (-1, 1). With an x factor of 0.0025,
// a translation of 400 gives 400 * 0.0025 - 1 = 0, the middle.
void computeMatrixBlock(const DrawMatrix& level, const double pixelToClip[2], float out[16]) {
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(out, kIdentity, sizeof kIdentity);
  const double sx = pixelToClip[0], sy = pixelToClip[1];
  out[0] = float(level.right[0] * sx);
  out[1] = float(level.right[1] * sy);
  out[4] = float(level.up[0] * sx);
  out[5] = float(level.up[1] * sy);
  out[12] = float(level.translation[0] * sx - 1.0);
  out[13] = float(level.translation[1] * sy + 1.0);
}

// The new level equals the old top, so the cached block stays valid and matrixDirty is left alone.
// A caller that edits through the returned reference must call matrixChanged, and must not hold
// the reference across another push, which may move the vector's storage.
DrawMatrix& pushMatrixLevel(Canvas& canvas) {
  const DrawMatrix top = canvas.matrixStack.back();
  canvas.matrixStack.push_back(top);
  return canvas.matrixStack.back();
}

void popMatrixLevel(Canvas& canvas) {
  if (canvas.matrixStack.size() <= 1) return;
  canvas.matrixStack.pop_back();
  // The cached block may have been computed from the level just removed.
  canvas.matrixDirty = true;
}

// Moves along the level's own axes, so earlier scaling counts: with right at (2, 0), a translation
// by a = 3 moves 6 pixels.
void translateTopMatrix(Canvas& canvas, double a, double b) {
  translateLevel(topMatrix(canvas), a, b);
  canvas.matrixDirty = true;
}

// Rounds halves down, for negative values too: 2.5 gives ceil(2.0) = 2, 2.6 gives ceil(2.1) = 3
// and -0.5 gives ceil(-1.0) = -1.
double nearestWholePixel(double at) { return std::isfinite(at) ? std::ceil(at - 0.5) : at; }

bool snapTranslationToPixels(Canvas& canvas) {
  DrawMatrix& m = topMatrix(canvas);
  if (!keepsOneTexelAPixel(m)) return false;
  for (int i = 0; i < 2; ++i) m.translation[i] = nearestWholePixel(m.translation[i]);
  matrixChanged(canvas);
  return true;
}

void scaleTopMatrix(Canvas& canvas, double a, double b) {
  scaleLevel(topMatrix(canvas), a, b);
  canvas.matrixDirty = true;
}

// The far edges are measured from the clamped corner, not from rect's own, so a rectangle that
// starts outside the top is shifted in and keeps its size where it fits. With top x 0, width 100
// and rect x -20, width 50, x becomes 0 and right is min(100, 50) = 50, so the width stays 50.
ScissorRect clipScissorRect(const ScissorRect& top, const ScissorRect& rect) {
  const std::int32_t x = std::max(rect.x, top.x);
  const std::int32_t y = std::max(rect.y, top.y);
  const std::uint32_t right = std::min(std::uint32_t(top.x) + top.width, std::uint32_t(x) + rect.width);
  const std::uint32_t upper = std::min(std::uint32_t(top.y) + top.height, std::uint32_t(y) + rect.height);
  ScissorRect out{x, y, 0, 0};
  // The signed comparison keeps the unsigned subtraction from wrapping when the two do not
  // overlap: for rect x 120 in a top ending at 100, right is 100, and the width stays 0.
  if (std::int32_t(right) > x) out.width = right - std::uint32_t(x);
  if (std::int32_t(upper) > y) out.height = upper - std::uint32_t(y);
  return out;
}

namespace {

void setScissor(Canvas& canvas, const ScissorRect& rect) {
  if (VkCommandBuffer commands = canvas.commands()) {
    const VkRect2D vk{{rect.x, rect.y}, {rect.width, rect.height}};
    vkCmdSetScissor(commands, 0, 1, &vk);
  }
}

}  // namespace

// The stack stores the clipped rectangle, so nested pushes clip against what is really in force
// and a pop can restore the entry below without computing it again.
void pushScissorRect(Canvas& canvas, const ScissorRect& rect) {
  const ScissorRect clipped = clipScissorRect(canvas.scissorStack.back(), rect);
  setScissor(canvas, clipped);
  canvas.scissorStack.push_back(clipped);
}

void popScissorRect(Canvas& canvas) {
  if (canvas.scissorStack.size() <= 1) return;
  canvas.scissorStack.pop_back();
  setScissor(canvas, canvas.scissorStack.back());
}

void setTopMaterial(Canvas& canvas, Material* material) {
  Material*& top = canvas.materialStack.back();
  if (!material) {
    top = nullptr;
    return;
  }
  CommandRecorder& recorder = *canvas.graphics;
  // The frame must hold the material and both its stages until the GPU is done with them. If any
  // one refuses, the entry becomes null, and canvasDraw records nothing for a null material.
  if (!keepAliveThisFrame(recorder, material->keepAlive) ||
      !keepAliveThisFrame(recorder, material->shaper->keepAlive) ||
      !keepAliveThisFrame(recorder, material->painter->keepAlive)) {
    top = nullptr;
    return;
  }
  top = material;
}

void bindCanvasVertexBuffers(Canvas& canvas, std::uint32_t count, const VkBuffer* buffers,
                             const VkDeviceSize* offsets) {
  VkCommandBuffer commands = canvas.commands();
  if (!commands || count == 0) return;
  if (count == 1 && canvas.lastBound.vertexBuffer == buffers[0] && canvas.lastBound.vertexOffset == offsets[0]) return;
  vkCmdBindVertexBuffers(commands, 0, count, buffers, offsets);
  // Just a single buffer is remembered. After a bind of several the record is cleared, so a
  // following single bind is recorded even if its buffer was among them.
  canvas.lastBound.vertexBuffer = count == 1 ? buffers[0] : VK_NULL_HANDLE;
  canvas.lastBound.vertexOffset = count == 1 ? offsets[0] : 0;
}

namespace {

// Canvases can be drawn on loader threads as well as the game thread, so the shared set of
// warnings needs a lock.
std::mutex materialWarningsMutex;
std::set<std::pair<std::uint64_t, std::string>> materialWarnings;  // (material serial, what was said)

}  // namespace

bool firstWarningOf(const Material& material, const std::string& what) {
  std::lock_guard lock(materialWarningsMutex);
  return materialWarnings.emplace(material.serial, what).second;
}

bool firstLoadingWarningOf(const std::string& materialName) {
  std::lock_guard lock(materialWarningsMutex);
  // Not loaded, a material has no serial yet: its name stands for it, apart from them all.
  return materialWarnings.emplace(~std::uint64_t(0), materialName).second;
}

namespace {

// The block the draw's "Matrix" gets: the top's (computed once per change of the top) or,
// for a placed draw, one computed into `placed` as a pushed and edited level would give.
const float* drawMatrixBlock(Canvas& canvas, const DrawPlacement* placement, float placed[16]) {
  if (placement) {
    // Works on a copy, leaving the top level, matrixDirty and the cached block as they were for
    // the next unplaced draw.
    DrawMatrix level = topMatrix(canvas);
    if (placement->translated) translateLevel(level, placement->x, placement->y);
    scaleLevel(level, placement->scaleX, placement->scaleY);
    // Tested after scaling, because the scale decides the answer: over an identity top a scaleX of
    // -1 still qualifies, while 2 does not and leaves the translation fractional. A qualifying
    // translation of 15.7 becomes 16.
    if (placement->wholePixels && keepsOneTexelAPixel(level))
      for (int i = 0; i < 2; ++i) level.translation[i] = nearestWholePixel(level.translation[i]);
    computeMatrixBlock(level, canvas.pixelToClip, placed);
    return placed;
  }
  if (canvas.matrixDirty) {
    computeMatrixBlock(topMatrix(canvas), canvas.pixelToClip, canvas.matrixBlock);
    canvas.matrixDirty = false;
  }
  return canvas.matrixBlock;
}

// A draw with an image slot the material was never given draws nothing: said once per
// material and slot, for the engine's materials too (a textured one pushed for a shape).
void warnEmptyImageSlot(const Material& material, const StageInstance& stage, bool painter) {
  if (!stage.stage) return;
  std::string slot;
  // Finds the first empty slot that has a name, looking its index up in the stage's name table.
  for (std::size_t i = 0; i < stage.descriptors.images.size() && slot.empty(); ++i)
    if (!stage.descriptors.images[i])
      for (const auto& [name, index] : stage.stage->images)
        if (index == i) slot = name;
  // The stage is part of the key, so slots of the same name in the painter and the shaper are each
  // reported.
  if (!firstWarningOf(material, (painter ? "painter image " : "shaper image ") + slot)) return;
  const std::string setter = painter ? "setPainterImages" : "setShaperImages";
  logWarning("WARNING: " + drawCallPlace() + "the Material " + material.name + " draws nothing: its " +
             (painter ? "painter" : "shaper") +
             "'s image '" + slot + "' has no image on this canvas (" + setter + " or " + setter +
             "Here, with an image that has loaded)");
}

}  // namespace

void canvasDraw(Canvas& canvas, std::uint32_t vertexCount, std::uint32_t instanceCount,
                const DrawPlacement* placement) {
  Material* material = canvas.materialStack.back();
  VkCommandBuffer commands = canvas.commands();
  if (!material || !commands) return;
  LastBound& bound = canvas.lastBound;
  // Pipelines are kept per target kind. The material is recorded as bound only after the bind, so
  // a missing pipeline leaves lastBound truthful.
  if (material != bound.material) {
    VkPipeline pipeline = material->pipelines[std::size_t(canvas.targetKind)];
    if (!pipeline) return;
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bound.material = material;
  }
  MaterialInstance* instance = findMaterialInstance(canvas, *material);
  if (!instance) return;

  const Painter& painter = *material->painter;
  if (painter.dyeSupport) {
    const Dye& dye = canvas.dyeStack.back();
    setStageMember(instance->painter, painter.dyeOn, dye.rows);
    setStageMember(instance->painter, painter.dyeOff, dye.offset);
  }
  // Declared here because block may point into it until the matrix has been handed to the shaper.
  float placed[16];
  const float* block = drawMatrixBlock(canvas, placement, placed);
  const UniformMember matrix = material->shaper->matrix;
  // Caps the copy at the 64 bytes of the block, so a larger shader member does not read past its
  // end.
  const std::uint16_t matrixBytes = std::uint16_t(std::min<std::size_t>(matrix.size, sizeof canvas.matrixBlock));
  setStageMember(instance->shaper, {matrix.offset, matrixBytes}, block);

  // New uniform data only moves a set's dynamic offset: the set is bound again with it.
  const DescriptorTarget target = canvas.descriptorTarget();
  StageDescriptors& paint = instance->painter.descriptors;
  StageDescriptors& shape = instance->shaper.descriptors;
  // The painter is set 0 and the shaper set 1. Binding set 0 under a different pipeline layout can
  // disturb set 1, so a painter change binds both, while a shaper change alone takes the cheaper
  // branch below.
  if (paint.dirty || paint.uniformDirty || bound.painter != &instance->painter) {
    if (const int result = updateDescriptorSets(target, paint); result != kDescriptorsReady) {
      if (result == kDescriptorEmptyImage) warnEmptyImageSlot(*material, instance->painter, true);
      return;
    }
    if (const int result = updateDescriptorSets(target, shape); result != kDescriptorsReady) {
      if (result == kDescriptorEmptyImage) warnEmptyImageSlot(*material, instance->shaper, false);
      return;
    }
    const VkDescriptorSet sets[2] = {paint.set, shape.set};
    std::uint32_t offsets[2];
    std::uint32_t offsetCount = 0;
    // Vulkan takes dynamic offsets in set order and expects one just for sets that have a dynamic
    // buffer. If only the shaper has uniforms, its offset therefore sits at index 0 and the count
    // is 1.
    if (paint.layout->uniformSize) offsets[offsetCount++] = paint.dynamicOffset;
    if (shape.layout->uniformSize) offsets[offsetCount++] = shape.dynamicOffset;
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, material->layout, 0, 2, sets, offsetCount,
                            offsets);
    bound.painter = &instance->painter;
    bound.shaper = &instance->shaper;
  } else if (shape.dirty || shape.uniformDirty || bound.shaper != &instance->shaper) {
    if (const int result = updateDescriptorSets(target, shape); result != kDescriptorsReady) {
      if (result == kDescriptorEmptyImage) warnEmptyImageSlot(*material, instance->shaper, false);
      return;
    }
    const std::uint32_t offsetCount = shape.layout->uniformSize ? 1 : 0;
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, material->layout, 1, 1, &shape.set,
                            offsetCount, &shape.dynamicOffset);
    bound.shaper = &instance->shaper;
  }
  vkCmdDraw(commands, vertexCount, instanceCount, 0, 0);
}

// Records the draw before its vertices exist, which works because the GPU reads them after
// submission; the caller must fill the returned space before then. A non-null result means space
// was reserved, since canvasDraw can still return without drawing.
float* canvasDrawVertices(Canvas& canvas, std::uint32_t vertexCount, std::uint32_t instanceCount,
                          const DrawPlacement* placement) {
  // A draw the material refuses takes no ring space.
  Material* material = canvas.materialStack.back();
  if (!material) return nullptr;
  const Shaper& shaper = *material->shaper;
  if (shaper.inputBindingCount != 0 && shaper.inputMask != 1) return nullptr;
  VkBuffer buffer;
  VkDeviceSize offset;
  // Each vertex is two floats, 8 bytes, so 101 vertices take 808. Widening first keeps the product
  // from overflowing 32 bits.
  void* to = allocateUpload(canvas.vertexRings[canvas.frameIndex], *canvas.upload, std::uint64_t(vertexCount) * 8,
                            &buffer, &offset);
  if (!to) return nullptr;
  if (shaper.inputBindingCount != 0) {
    if (VkCommandBuffer commands = canvas.commands()) vkCmdBindVertexBuffers(commands, 0, 1, &buffer, &offset);
    // This bind bypassed bindCanvasVertexBuffers, so its record is cleared; otherwise a later bind
    // of the earlier buffer would be skipped and the draw would read these vertices.
    canvas.lastBound.vertexBuffer = VK_NULL_HANDLE;
  }
  canvasDraw(canvas, vertexCount, instanceCount, placement);
  return static_cast<float*>(to);
}

}  // namespace qv
