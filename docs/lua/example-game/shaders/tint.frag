#version 450
// The image in one colour: its texels times `tint`, scaled by the sum of `weights`.
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 result;
layout(set = 0, binding = 0) uniform PainterData { vec4 tint; float weights[3]; };
layout(set = 0, binding = 1) uniform sampler2D Texture;
void main() { result = texture(Texture, texCoord) * tint * (weights[0] + weights[1] + weights[2]); }
