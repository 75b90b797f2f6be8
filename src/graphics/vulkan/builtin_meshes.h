#pragma once
// The two meshes every material can draw without vertex uploads: the unit quad (4 vertices,
// a triangle fan or strip over (0,0)-(1,1)) and one big triangle that covers the unit
// square (3 vertices). How to use: bind `unitQuadMesh` or `bigTriangleMesh` as a vertex
// buffer of 2 floats per vertex; the buffer lives from device set-up to teardown.

#include "graphics/vulkan/buffers.h"

namespace qv {

struct VertexBinding {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
};

extern GpuBuffer builtinMeshes;
extern VertexBinding unitQuadMesh;
extern VertexBinding bigTriangleMesh;

// Device set-up's last step; false ("Meshes fail") leaves nothing behind.
bool createBuiltinMeshes();
void destroyBuiltinMeshes();

}  // namespace qv
