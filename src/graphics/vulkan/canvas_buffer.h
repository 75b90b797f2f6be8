#pragma once
// The small vertex buffer of four corners (0,0) (0,h) (w,h) (w,0) that textures and canvases
// bind when they are drawn at their own size. The corners go with the unit quad's texture
// coordinates (0,0) (0,1) (1,1) (1,0): an image's first memory row is its bottom row, but a
// canvas's is its top row (drawing coordinates point up, framebuffer rows down), so a
// canvas's quad lists its corners top first, (0,h) (0,0) (w,0) (w,h), and shows upright.

#include <cstdint>

#include "graphics/vulkan/buffers.h"

namespace qv {

struct CommandRecorder;

// 0 ok, 1 the buffer was not created, 2 no CPU space for the data, 3 the upload failed
// (the buffer is destroyed on 2 and 3).
int createCanvasBuffer(std::uint32_t width, std::uint32_t height, CommandRecorder& recorder, GpuBuffer& buffer,
                       bool topRowFirst = false);

}  // namespace qv
