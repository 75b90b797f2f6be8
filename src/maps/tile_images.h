#pragma once
// What tile maps and glyphs need of images beside their drawing (graphics/image_drawing.h):
// the size of a loaded one.

#include <cstdint>

namespace qv {

struct Resource;

// The loaded image's width and height in texels, read under its own mutex; false when
// it is not loaded.
bool loadedImageSize(Resource* image, double& width, double& height);

}  // namespace qv
