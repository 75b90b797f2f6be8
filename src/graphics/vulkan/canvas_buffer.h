#pragma once
// The small vertex buffer of four corners (0,0) (0,h) (w,h) (w,0) that textures and canvases
// bind when they are drawn at their own size.

#include <cstdint>

#include "graphics/vulkan/buffers.h"

namespace qv {

struct CommandRecorder;

// 0 ok, 1 the buffer was not created, 2 no CPU space for the data, 3 the upload failed
// (the buffer is destroyed on 2 and 3).
int createCanvasBuffer(std::uint32_t width, std::uint32_t height, CommandRecorder& recorder, GpuBuffer& buffer);

}  // namespace qv
