#pragma once
// The Image resource kind: an image file of the engine's format (graphics/image_file.h)
// becomes a TextureImage on a loader thread; an image whose settings name a "chunk" is a
// layer of a tile map rendered once into a texture by the tile-map subsystem.
//
// How to use: registerImageKind() once at start-up. Drawing reads the resource's data as a
// TextureImage (null: not loaded, draws nothing and measures 1 x 1). The tile maps
// install their chunk renderer with setChunkImageRenderer (registerMapKinds does).

#include <cstdint>
#include <string>

#include <json/json.h>

namespace qv {

struct Resource;
struct TextureImage;

// Options read from the image's settings, compared through their text.
struct ImageOptions {
  uint16_t chunk = 65535;  // 65535: an ordinary image file
  bool srgb = true;        // after spinMap is taken into account
  bool spinMap = false;
  bool alphaMap = false;
  bool yFlip = false;
  bool preMultiply = true;
  bool bgColorTrue = false;     // "bgColor" is the text "true"
  bool bgColorPresent = false;  // "true", or an array of at least three colour values
  uint8_t bgColor[3] = {0, 0, 0};
};
ImageOptions readImageOptions(const Json::Value& settings);

// The key text: empty for a chunk image (it has no file); otherwise the kind's prefix,
// the key input, then "true"/"false" for yFlip, alphaMap, bgColor "true", bgColor
// present, preMultiply, spinMap, then the three background values joined by "_", then
// "_linear" when "srgb" alone makes the texture linear.
std::string imageFileName(const std::string& keyInput, Resource* resource);
std::string imageKeyText(const std::string& keyInput, const ImageOptions& options);

void* loadImage(const std::string& fileKey, Resource* resource);
// The load with its code (graphics/image_file.h), for tests: the texture or null.
TextureImage* loadImageFile(const std::string& fileKey, bool srgb, int& code);

// Renders a chunk image into `texture`; returns an image load code. Until the tile maps
// install one, chunk images fail with code 1 (no map). The chunk's own failures share
// the numbers of file failures.
inline constexpr int kChunkNoMap = 1;     // the map is not loaded
inline constexpr int kChunkNoGrid = 3;    // the index is not below the map's grid count
inline constexpr int kChunkNoCanvas = 7;  // the canvas was not made
using ChunkImageRenderer = int (*)(Resource* image, uint16_t chunk, TextureImage& texture);
void setChunkImageRenderer(ChunkImageRenderer renderer);

void registerImageKind();

}  // namespace qv
