#pragma once
// The loaded data of a "Tileset" resource: one image cut into a grid of equal tiles, or a
// collection of images, one per tile, each with its own source rectangle.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct Resource;
class BinaryStream;

struct TilesetTile {
  Resource* image = nullptr;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // texels, y up from the image's bottom row
  uint8_t wholeImage = 0;                // the rectangle is the whole image
};

struct TilesetData {
  std::vector<TilesetTile> tiles;  // one for a single image, else one per tile
  bool collection = false;
  uint32_t tileCount = 0;  // 0 for a single image
  uint32_t columns = 0, rows = 0;
  uint16_t tileWidth = 0, tileHeight = 0;
  uint16_t spacing = 0, margin = 0;
  uint16_t spare[2] = {0, 0};
  bool headerFlags[2] = {false, false};
};

// The image's size in texels when it is loaded (read under its own mutex).
using ImageSizeQuery = bool (*)(Resource* image, double& width, double& height);

// Reads the tileset from the unpacked block; each image is found or created and, with a
// resource, linked hard so it is loaded before the tiles' rows are turned. Null when the
// block is damaged.
TilesetData* readTileset(BinaryStream& in, Resource* resource, ImageSizeQuery imageSize);
void freeTileset(void* data);

// The packer's description of a tileset.
struct TilesetSource {
  bool collection = false;
  bool headerFlags[2] = {false, false};
  uint16_t spare[2] = {0, 0};
  // A single image:
  std::string image;
  uint16_t tileWidth = 0, tileHeight = 0;
  uint32_t columns = 0, rows = 0;
  uint16_t spacing = 0, margin = 0;
  // A collection: per tile its image and the pixel rectangle, rows from the image's top.
  struct Tile {
    std::string image;
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
  };
  std::vector<Tile> tiles;
};

std::string writeTilesetBlock(const TilesetSource& tileset);

}  // namespace qv
