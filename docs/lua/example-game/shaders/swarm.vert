#version 450
// Copy i of a drawImageMany at its own place: places[i / 2].xy for even i, .zw for odd i.
// std140 gives every array element 16 bytes, so two places share each vec4: 1,000 of
// them hold 2,000 places, and with the Matrix the block is 16,064 bytes, inside the
// 16 KiB every Vulkan device's uniform blocks hold.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 texCoord;
layout(set = 1, binding = 0) uniform ShaperData {
  mat4 Matrix;
  vec4 places[1000];
};
void main() {
  vec4 pair = places[gl_InstanceIndex / 2];
  vec2 place = gl_InstanceIndex % 2 == 0 ? pair.xy : pair.zw;
  texCoord = uv;
  gl_Position = Matrix * vec4(position + place, 0.0, 1.0);
}
