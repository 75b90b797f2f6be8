#version 450
// The game image scaled to the window: texels stay sharp squares, only the rows and columns
// where two texels meet on a pixel are blended, so non-integer scales do not shimmer.
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform PainterData {
  vec2 textureSize;
  vec2 viewportSize;
};
layout(set = 0, binding = 1) uniform sampler2D Texture;
void main() {
  vec2 texel = texCoord * textureSize;
  vec2 scale = max(viewportSize / max(textureSize, vec2(1.0)), vec2(1.0));
  vec2 inside = fract(texel) - 0.5;
  vec2 edge = 0.5 - 0.5 / scale;
  vec2 blended = floor(texel) + (inside - clamp(inside, -edge, edge)) * scale + 0.5;
  colour = texture(Texture, blended / max(textureSize, vec2(1.0)));
}
