#include "graphics/image_drawing.h"


#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/lua_draw_call.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/builtin_meshes.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/texture_image.h"

namespace qv {
namespace {

// lastBound's offset while a texture's quad buffer is bound together with the unit quad's
// texture coordinates: a quad buffer bound alone (offset 0) does not count as that.
constexpr VkDeviceSize kQuadWithTexCoords = ~VkDeviceSize(0);

// A picture drawn under a material that neither hands on texture coordinates nor reads a
// texture (a Solid2D one, still on the stack from the panel behind a text) comes out as a
// box of its size in one colour: said once per material, at the draw's line.
void warnPictureUnread(const Material& material) {
  if (material.shaper->inputMask & kTexCoordBit || !firstWarningOf(material, "picture unread")) return;
  logWarning("WARNING: " + drawCallPlace() + "the Material " + material.name +
             " draws the picture as a box of one colour: its shaper takes no texture coordinates and its painter "
             "reads no texture (a Texture2D material draws images, canvases, texts and tiles)");
}

// Binds the texture for the top material; false when nothing may be drawn.
bool bindTexture(Canvas& canvas, Material* material, VkImageView view, KeepAlive& lifetime) {
  const Painter& painter = *material->painter;
  if (!painter.hasTextureSlot) {
    warnPictureUnread(*material);
    return keepAliveThisFrame(*canvas.graphics, lifetime);
  }
  MaterialInstance* instance = findMaterialInstance(canvas, *material);
  if (instance == nullptr) return false;
  StageDescriptors& descriptors = instance->painter.descriptors;
  const VkSampler sampler = canvas.samplerStack.back();
  // The same picture drawn again keeps its binding: the set is not rewritten per draw.
  if (painter.textureSlot < descriptors.images.size() && descriptors.images[painter.textureSlot] == &lifetime) {
    const VkDescriptorImageInfo& info = descriptors.imageInfo(painter.textureSlot);
    if (info.imageView == view && info.sampler == sampler) return true;
  }
  return bindMaterialTexture(instance->painter, painter.textureSlot, view, lifetime, sampler);
}

// A picture is drawn one texel a pixel: placed between pixels under a sharp sampler, the
// nearest texel of each pixel is decided by rounding noise (an image at x + 0.5 landed on
// either pixel with the canvas's width, and an atlas part lost columns and showed its
// neighbour's), so a draw that is only moved, mirrored or turned by quarter turns lands
// on nearestWholePixel, where a text at the same place lands. Under a smooth sampler it stays where it falls, for moves by
// fractions.
const DrawPlacement* onWholePixels(Canvas& canvas, const DrawPlacement* placement, DrawPlacement& snapped) {
  const VkSampler sampler = canvas.samplerStack.empty() ? VK_NULL_HANDLE : canvas.samplerStack.back();
  if (sampler != canvas.filterAsked) {
    canvas.filterAsked = sampler;
    canvas.filterAnswer = samplerFilters(sampler);
  }
  if (canvas.filterAnswer) return placement;
  if (placement == nullptr) {
    // Already whole, the top's cached block serves.
    const DrawMatrix& top = topMatrix(canvas);
    if (!keepsOneTexelAPixel(top) || (nearestWholePixel(top.translation[0]) == top.translation[0] &&
                                 nearestWholePixel(top.translation[1]) == top.translation[1]))
      return nullptr;
    snapped = DrawPlacement{0, 0, 1, 1, false};
  } else {
    snapped = *placement;
  }
  snapped.wholePixels = true;
  return &snapped;
}

}  // namespace

bool texturedInputsFit(const Shaper& shaper) {
  // Two bits counted by hand: std::popcount is a library call on the baseline x86-64, once
  // per textured draw.
  const int wanted = (shaper.inputMask & kPositionBit ? 1 : 0) + (shaper.inputMask & kTexCoordBit ? 1 : 0);
  return wanted == shaper.inputBindingCount;
}

bool texturedInputs(const Shaper& shaper, VkBuffer positions, VkDeviceSize positionOffset, VkBuffer texCoords,
                    VkDeviceSize texCoordOffset, VkBuffer* buffers, VkDeviceSize* offsets, uint32_t& count) {
  count = 0;
  if (!texturedInputsFit(shaper)) return false;
  if (shaper.inputMask & kPositionBit) buffers[count] = positions, offsets[count++] = positionOffset;
  if (shaper.inputMask & kTexCoordBit) buffers[count] = texCoords, offsets[count++] = texCoordOffset;
  return true;
}

void drawImageImpl(Canvas& canvas, const GpuBuffer& quad, VkImageView view, KeepAlive& lifetime, uint32_t instances,
                   const DrawPlacement* placement) {
  Material* material = canvas.materialStack.back();
  if (material == nullptr || canvas.commands() == VK_NULL_HANDLE) return;
  if (!bindTexture(canvas, material, view, lifetime)) return;
  DrawPlacement snapped;
  placement = onWholePixels(canvas, placement, snapped);
  VkBuffer buffers[2];
  VkDeviceSize offsets[2];
  uint32_t count = 0;
  if (!texturedInputs(*material->shaper, quad.buffer, 0, unitQuadMesh.buffer, unitQuadMesh.offset, buffers, offsets,
                      count))
    return;
  LastBound& bound = canvas.lastBound;
  const VkDeviceSize marker = count == 2 ? kQuadWithTexCoords : offsets[0];
  if (count > 0 && (bound.vertexBuffer != buffers[0] || bound.vertexOffset != marker)) {
    // From here the frame's commands name the texture's own quad buffer, whether or not
    // the material then draws (it may have no pipeline for this canvas): the texture must
    // outlive the frame's work, not only its binding in the image slot.
    if (!keepAliveThisFrame(*canvas.graphics, lifetime)) return;
    vkCmdBindVertexBuffers(canvas.commands(), 0, count, buffers, offsets);
    bound.vertexBuffer = buffers[0];
    bound.vertexOffset = marker;
  }
  canvasDraw(canvas, 4, instances, placement);
}

void drawTexturePart(Canvas& canvas, VkImageView view, KeepAlive& lifetime, double width, double height, float x1,
                     float y1, float x2, float y2, uint32_t instances, const DrawPlacement* placement) {
  Material* material = canvas.materialStack.back();
  if (material == nullptr || canvas.commands() == VK_NULL_HANDLE) return;
  // A draw the material refuses takes no ring space.
  if (!texturedInputsFit(*material->shaper) || !bindTexture(canvas, material, view, lifetime)) return;
  VkBuffer ring;
  VkDeviceSize at;
  auto* v = static_cast<float*>(allocateUpload(canvas.vertexRings[canvas.frameIndex], *canvas.upload, 64, &ring, &at));
  if (v == nullptr) return;
  VkBuffer buffers[2];
  VkDeviceSize offsets[2];
  uint32_t count = 0;
  if (!texturedInputs(*material->shaper, ring, at, ring, at + 32, buffers, offsets, count)) return;
  if (count > 0) vkCmdBindVertexBuffers(canvas.commands(), 0, count, buffers, offsets);
  canvas.lastBound.vertexBuffer = VK_NULL_HANDLE;
  DrawPlacement snapped;
  canvasDraw(canvas, 4, instances, onWholePixels(canvas, placement, snapped));
  const float w = x2 - x1, h = y2 - y1;
  const float positions[8] = {0, 0, 0, h, w, h, w, 0};
  const float u1 = float(double(x1) / width), u2 = float(double(x2) / width);
  const float v1 = float(double(y1) / height), v2 = float(double(y2) / height);
  const float texCoords[8] = {u1, v1, u1, v2, u2, v2, u2, v1};
  for (int i = 0; i < 8; ++i) v[i] = positions[i], v[8 + i] = texCoords[i];
}

namespace {

// For one draw of a texture that is drawn clamped to its edge (a chunk piece, whose border
// meets the next piece's), the canvas's sampler with that addressing; put back afterwards.
class EdgeClampedDraw {
 public:
  EdgeClampedDraw(Canvas& canvas, const TextureImage& texture) : canvas_(canvas) {
    if (!texture.clampEdges || canvas.samplerStack.empty()) return;
    saved_ = canvas.samplerStack.back();
    canvas.samplerStack.back() = edgeClampedSampler(saved_);
  }
  ~EdgeClampedDraw() {
    if (saved_) canvas_.samplerStack.back() = saved_;
  }
  EdgeClampedDraw(const EdgeClampedDraw&) = delete;
  EdgeClampedDraw& operator=(const EdgeClampedDraw&) = delete;

 private:
  Canvas& canvas_;
  VkSampler saved_ = VK_NULL_HANDLE;
};

}  // namespace

void drawWholeTexture(Canvas& canvas, TextureImage& texture, uint32_t instances, const DrawPlacement* placement) {
  EdgeClampedDraw clamped(canvas, texture);
  drawImageImpl(canvas, texture.sizeBuffer, texture.image.view, texture.keepAlive, instances, placement);
}

void drawTextureRect(Canvas& canvas, TextureImage& texture, float x1, float y1, float x2, float y2,
                     uint32_t instances, const DrawPlacement* placement) {
  EdgeClampedDraw clamped(canvas, texture);
  drawTexturePart(canvas, texture.image.view, texture.keepAlive, texture.width, texture.height, x1, y1, x2, y2,
                  instances, placement);
}

}  // namespace qv
