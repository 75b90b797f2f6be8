#pragma once
// Sampled 2D textures, made in two steps (usually on a loader thread):
//   PixelBuffer* pixels = createPixelBuffer(w, h);   // host-visible, 8-bit BGRA, rows packed
//   ... fill pixels->data (w * h * 4 bytes) ...
//   TextureImage* texture = newTextureImage();
//   if (createTextureImage(pixels, srgb, *texture) != 0) { freePixelBuffer(pixels); ... }
// On success the copy is queued for the next submission (nothing waits for it) and the
// pixel buffer belongs to that upload. Drawing binds `texture->image.view` after
// `keepAliveThisFrame(recorder, texture->keepAlive)`; `unloadImage(texture)` frees it at
// once or when the last frame that used it retires.

#include <cstdint>

#include "graphics/vulkan/buffers.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/submission.h"

namespace qv {

struct PixelBuffer {
  std::uint8_t* data = nullptr;  // the first pixel (the mapping of `buffer`)
  MappedBuffer buffer;
  std::uint32_t width = 0, height = 0, depth = 1;
  KeepAlive keepAlive;
};

struct TextureImage {
  KeepAlive keepAlive;  // first: the resource's data pointer is this header
  GpuImage image;
  GpuBuffer sizeBuffer;  // a quad of the image's pixel size, bound when it is drawn
  double width = 0, height = 0;
  // A map chunk piece: drawn clamped to its edge whatever the canvas's sampler, so that a
  // smooth sampler does not blend its border texels with the transparent border.
  bool clampEdges = false;
};

enum TextureCode : int {
  kTextureDone = 0,
  kTextureFlushFailed = 11,
  kTextureSizeBufferFailed = 14,
  kTextureUploadFailed = 15,  // no command buffer for the copy or its barriers
  kTextureImageFailed = 16,
  kTextureViewFailed = 17,
};

// The byte size of a w x h pixel buffer, computed in 64 bits.
inline std::uint64_t pixelBufferBytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t(width) * height * 4;
}

// Null for a side of 0 or above the device's largest 2D image, or when memory runs out.
PixelBuffer* createPixelBuffer(std::uint32_t width, std::uint32_t height);
void freePixelBuffer(void* pixelBuffer);

// A record ready for createTextureImage (its KeepAlive owner set, layout UNDEFINED).
TextureImage* newTextureImage();
int createTextureImage(PixelBuffer* pixels, bool srgb, TextureImage& texture);
// The "Image" kind's free function; null does nothing.
void unloadImage(void* texture);
void freeTextureImage(void* texture);

}  // namespace qv
