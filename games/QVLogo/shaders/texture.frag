#version 450
// The drawn picture as it is.
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform sampler2D Texture;
void main() {
  colour = texture(Texture, texCoord);
}
