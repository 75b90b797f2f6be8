#version 450
// Opaque white: the colour of an untextured shape comes from a dye.
layout(location = 0) out vec4 colour;
void main() {
  colour = vec4(1.0);
}
