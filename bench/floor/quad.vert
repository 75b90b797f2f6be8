#version 450
// One 16 x 16 quad per draw at the pushed position, in a 640 x 360 target with y up.
layout(push_constant) uniform Quad { vec2 position; } quad;
layout(location = 0) out vec2 uv;
void main() {
  const vec2 corners[4] = vec2[](vec2(0, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1));
  uv = corners[gl_VertexIndex];
  vec2 pixel = quad.position + uv * 16.0;
  gl_Position = vec4(pixel.x / 320.0 - 1.0, 1.0 - pixel.y / 180.0, 0.0, 1.0);
}
