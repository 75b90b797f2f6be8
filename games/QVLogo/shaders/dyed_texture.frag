#version 450
// The drawn picture through the canvas's dye: DyeOn's rows say where each channel of the
// picture goes, DyeOff is added.
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform PainterData {
  mat4 DyeOn;
  vec4 DyeOff;
};
layout(set = 0, binding = 1) uniform sampler2D Texture;
void main() {
  colour = DyeOn * texture(Texture, texCoord) + DyeOff;
}
