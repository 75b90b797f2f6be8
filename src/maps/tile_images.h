#pragma once
// What tile maps need of images: the size of a loaded one.

namespace qv {

struct Resource;

// The loaded image's width and height in texels, read under its own mutex; false when
// it is not loaded.
bool loadedImageSize(Resource* image, double& width, double& height);

}  // namespace qv
