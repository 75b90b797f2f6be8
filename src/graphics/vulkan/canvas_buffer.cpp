/*
 * Makes a vertex buffer with the corners of a width by height rectangle; a failed step destroys
 * the buffer and returns its own code.
 */
#include "graphics/vulkan/canvas_buffer.h"

#include <cstring>

#include "graphics/vulkan/upload_ring.h"

namespace qv {

int createCanvasBuffer(std::uint32_t width, std::uint32_t height, CommandRecorder& recorder, GpuBuffer& buffer) {
  if (createRingBuffer(32, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, false, buffer) != 0) return 1;
  void* to = mapBuffer(buffer, recorder);
  if (!to) {
    destroyBuffer(buffer);
    return 2;
  }
  const float w = float(width), h = float(height);
  // Eight floats fill the 32 bytes: 640 by 480 gives (0,0), (0,480), (640,480), (640,0).
  const float corners[8] = {0, 0, 0, h, w, h, w, 0};
  std::memcpy(to, corners, sizeof corners);
  if (uploadBuffer(buffer, uploadRings.vertex.use, recorder) != 0) {
    destroyBuffer(buffer);
    return 3;
  }
  return 0;
}

}  // namespace qv
