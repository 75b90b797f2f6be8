#version 450
// Transparent black: without blending it clears what the shape covers.
layout(location = 0) out vec4 colour;
void main() {
  colour = vec4(0.0);
}
