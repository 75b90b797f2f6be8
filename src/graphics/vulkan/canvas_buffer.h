#pragma once
// The small vertex buffer of four corners (0,0) (0,h) (w,h) (w,0) that textures and canvases
// bind when they are drawn at their own size. The corners go with the unit quad's texture
// coordinates (0,0) (0,1) (1,1) (1,0): images and canvases both keep their bottom row first
// in memory, so texture row 0 lands at drawing y 0 and the picture shows upright.

#include <cstdint>

#include "graphics/vulkan/buffers.h"

namespace qv {

struct CommandRecorder;

// 0 ok, 1 the buffer was not created, 2 no CPU space for the data, 3 the upload failed
// (the buffer is destroyed on 2 and 3).
int createCanvasBuffer(std::uint32_t width, std::uint32_t height, CommandRecorder& recorder, GpuBuffer& buffer);

}  // namespace qv
