#version 450
// Opaque white through the dye.
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform PainterData {
  mat4 DyeOn;
  vec4 DyeOff;
};
void main() {
  colour = DyeOn * vec4(1.0) + DyeOff;
}
