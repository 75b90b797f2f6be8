#version 450
// The texture material's vertex work: positions and texture coordinates from two vertex
// buffers, mapped by a 4 x 4 matrix from a dynamic uniform block that moves every draw.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
layout(set = 1, binding = 0) uniform ShaperData { mat4 Matrix; };
layout(location = 0) out vec2 uv;
void main() {
  uv = texCoord;
  gl_Position = Matrix * vec4(position, 0.0, 1.0);
}
