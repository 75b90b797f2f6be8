#include "graphics/vulkan/builtin_meshes.h"

#include <cstring>

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/upload_ring.h"

namespace qv {

GpuBuffer builtinMeshes;
VertexBinding unitQuadMesh;
VertexBinding bigTriangleMesh;

bool createBuiltinMeshes() {
  static constexpr float kVertices[14] = {0, 0, 0, 1, 1, 1, 1, 0,  // the unit quad
                                          0, 0, 0, 2, 2, 0};       // the big triangle
  CommandRecorder recorder;
  commandBufferForQueue(recorder, vkDevice.graphicsQueue);
  uploadRings.vertex.use.queue = vkDevice.graphicsQueue;
  bool done = createRingBuffer(sizeof kVertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, false, builtinMeshes) == 0;
  if (done) {
    void* to = mapBuffer(builtinMeshes, recorder);
    done = to != nullptr;
    if (done) {
      std::memcpy(to, kVertices, sizeof kVertices);
      done = uploadBuffer(builtinMeshes, uploadRings.vertex.use, recorder) == 0;
    }
  }
  // The recorder's command buffer goes out with the next submission either way: it was
  // begun and its pool must find its way back to the queue.
  queueCommandBuffer(recorder);
  if (!done) {
    destroyBuffer(builtinMeshes);
    return false;
  }
  unitQuadMesh = {builtinMeshes.buffer, 0};
  bigTriangleMesh = {builtinMeshes.buffer, 32};
  return true;
}

void destroyBuiltinMeshes() {
  if (builtinMeshes.buffer) destroyBuffer(builtinMeshes);
  unitQuadMesh = bigTriangleMesh = VertexBinding{};
}

}  // namespace qv
