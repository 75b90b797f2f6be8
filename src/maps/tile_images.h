#pragma once
// What tile maps and glyphs need of images: the size of a loaded one and its drawing.

#include <cstdint>

namespace qv {

struct Canvas;
struct Resource;
struct TextureImage;

// The loaded image's width and height in texels, read under its own mutex; false when
// it is not loaded.
bool loadedImageSize(Resource* image, double& width, double& height);

// The two texture draws tiles and glyphs are made of, through the canvas's top matrix
// with its material, dye and sampler: the whole texture as its own quad, or the texel
// rectangle (x1, y1)-(x2, y2) (y up from the bottom row) as a quad from the origin.
void drawWholeTexture(Canvas& canvas, TextureImage& texture, uint32_t instances);
void drawTextureRect(Canvas& canvas, TextureImage& texture, float x1, float y1, float x2, float y2,
                     uint32_t instances);

}  // namespace qv
