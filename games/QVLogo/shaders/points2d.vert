#version 450
// Untextured points, one pixel each.
layout(location = 0) in vec2 position;
layout(set = 1, binding = 0) uniform ShaperData {
  mat4 Matrix;
};
void main() {
  gl_Position = Matrix * vec4(position, 0.0, 1.0);
  gl_PointSize = 1.0;
}
