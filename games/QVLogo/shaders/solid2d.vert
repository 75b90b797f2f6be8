#version 450
// Untextured shapes: positions only (input bit 0).
layout(location = 0) in vec2 position;
layout(set = 1, binding = 0) uniform ShaperData {
  mat4 Matrix;
};
void main() {
  gl_Position = Matrix * vec4(position, 0.0, 1.0);
}
