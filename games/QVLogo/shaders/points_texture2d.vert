#version 450
// Textured points: the same inputs and output as the textured shaper, one pixel each.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 texCoord;
layout(set = 1, binding = 0) uniform ShaperData {
  mat4 Matrix;
};
void main() {
  texCoord = uv;
  gl_Position = Matrix * vec4(position, 0.0, 1.0);
  gl_PointSize = 1.0;
}
