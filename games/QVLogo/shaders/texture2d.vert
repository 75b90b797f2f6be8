#version 450
// Textured shapes: positions (input bit 0) and texture coordinates (bit 7). "Matrix"
// maps canvas pixels to clip space; the canvas viewport's negative height makes y point up.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 texCoord;
layout(set = 1, binding = 0) uniform ShaperData {
  mat4 Matrix;
};
void main() {
  texCoord = uv;
  gl_Position = Matrix * vec4(position, 0.0, 1.0);
}
