#pragma once
// Drawing a texture (an Image's TextureImage or a canvas's last finished frame) with the
// material on top of a canvas's material stack: whole through the texture's own quad
// buffer, or a rectangular part through 64 bytes of the canvas's vertex ring.
//
// How to use (game thread): `drawImageImpl(canvas, quad, view, lifetime, n)` draws the
// whole texture at the origin of the canvas's current matrix; `drawTexturePart(canvas,
// view, lifetime, W, H, x1, y1, x2, y2, n)` the part with corners (x1, y1), (x2, y2) in
// texture pixels of a W x H texture. Both bind the texture into the painter's "Texture"
// slot with the top sampler (or only keep it alive for the frame when the painter has no
// such slot) and record nothing when anything stands in the way. Text and tile drawing
// use them too.

#include <cstdint>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct Canvas;
struct DrawPlacement;
struct Shaper;
struct GpuBuffer;
struct KeepAlive;
struct TextureImage;

// The position-and-uv rule of textured draws: positions (input bit 0) then texture
// coordinates (bit 7), bound from binding 0 into `buffers`/`offsets` (`count` of them);
// false when the shaper takes another number of inputs. texturedInputsFit asks the same
// before any ring space is taken for the inputs.
inline constexpr int32_t kPositionBit = 1 << 0;
inline constexpr int32_t kTexCoordBit = 1 << 7;
bool texturedInputsFit(const Shaper& shaper);
bool texturedInputs(const Shaper& shaper, VkBuffer positions, VkDeviceSize positionOffset, VkBuffer texCoords,
                    VkDeviceSize texCoordOffset, VkBuffer* buffers, VkDeviceSize* offsets, uint32_t& count);

// `placement` (null: none) places the one draw against the canvas's top matrix.
void drawImageImpl(Canvas& canvas, const GpuBuffer& quad, VkImageView view, KeepAlive& lifetime, uint32_t instances,
                   const DrawPlacement* placement = nullptr);
void drawTexturePart(Canvas& canvas, VkImageView view, KeepAlive& lifetime, double width, double height, float x1,
                     float y1, float x2, float y2, uint32_t instances, const DrawPlacement* placement = nullptr);

// The same for a loaded TextureImage (images, tiles, glyphs): the whole texture as its
// own quad, or the texel rectangle (x1, y1)-(x2, y2) (y up from the bottom row) as a quad
// from the origin.
void drawWholeTexture(Canvas& canvas, TextureImage& texture, uint32_t instances,
                      const DrawPlacement* placement = nullptr);
void drawTextureRect(Canvas& canvas, TextureImage& texture, float x1, float y1, float x2, float y2,
                     uint32_t instances, const DrawPlacement* placement = nullptr);

}  // namespace qv
