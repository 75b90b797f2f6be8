#include "maps/tile_drawing.h"

#include <mutex>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/vulkan/texture_image.h"
#include "maps/tileset.h"
#include "resources/resource_registry.h"

namespace qv {
namespace {

const TextureImage* loadedTexture(Resource* image) {
  if (image == nullptr || image->state != ResourceState::Loaded) return nullptr;
  return static_cast<const TextureImage*>(image->loadedData);
}

// The flips of a tile w x h, on a level of their own.
void pushFlips(Canvas& canvas, TileId tileId, double w, double h) {
  pushMatrixLevel(canvas);
  const bool mirrorX = tileId & tileFlipX, mirrorY = tileId & tileFlipY;
  scaleTopMatrix(canvas, mirrorX ? -1 : 1, mirrorY ? -1 : 1);
  translateTopMatrix(canvas, mirrorX ? -w : 0, mirrorY ? -h : 0);
  if (tileId & tileHalfTurn) {
    translateTopMatrix(canvas, w, h);
    scaleTopMatrix(canvas, -1, -1);
  }
}

}  // namespace

void drawTileById(Canvas& canvas, const MapTilesetEntry* entries, uint16_t count, TileId tileId) {
  if (tileId == 0) return;
  const uint32_t id = tileId & tileIdMask;
  const MapTilesetEntry* entry = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    if (entries[i].lastId >= id) {
      entry = &entries[i];
      break;
    }
  }
  if (entry == nullptr || entry->tileset == nullptr) return;
  // Flag bits with id 0 find the first tileset; there is no tile 0 to draw.
  if (id < entry->firstId) return;
  const uint32_t index = id - entry->firstId;

  Resource* tilesetRecord = entry->tileset;
  std::lock_guard tilesetLock(tilesetRecord->mutex);
  if (tilesetRecord->state != ResourceState::Loaded || tilesetRecord->loadedData == nullptr) return;
  const auto& tileset = *static_cast<const TilesetData*>(tilesetRecord->loadedData);

  const TilesetTile* tile = nullptr;
  if (tileset.collection) {
    if (index >= tileset.tiles.size()) return;
    tile = &tileset.tiles[index];
  } else {
    if (tileset.tiles.empty() || tileset.columns == 0) return;
    // Past the grid the rectangle would leave the image: nothing is drawn.
    if (uint64_t(index) >= uint64_t(tileset.columns) * tileset.rows) return;
    tile = &tileset.tiles[0];
  }
  if (tile->image == nullptr) return;  // a deleted collection tile
  std::lock_guard imageLock(tile->image->mutex);
  const TextureImage* texture = loadedTexture(tile->image);
  if (texture == nullptr) return;
  // A collection tile is as large as its rectangle (its whole image, or the part of it
  // that it shows): the flips turn it about its own centre, not about the image's.
  const double w = tileset.collection ? double(tile->x2) - tile->x1 : tileset.tileWidth;
  const double h = tileset.collection ? double(tile->y2) - tile->y1 : tileset.tileHeight;

  const bool flipped = tileId & tileFlagBits;
  if (flipped) pushFlips(canvas, tileId, w, h);
  auto* image = const_cast<TextureImage*>(texture);
  if (tileset.collection) {
    if (tile->wholeImage)
      drawWholeTexture(canvas, *image, 1);
    else
      drawTextureRect(canvas, *image, tile->x1, tile->y1, tile->x2, tile->y2, 1);
  } else {
    const uint32_t column = index % tileset.columns, row = index / tileset.columns;
    const float x1 = float(column * (w + tileset.spacing) + tileset.margin);
    // Rows count from the image's top, texels from its bottom row: the image's own
    // height, so spare rows below the grid do not shift every tile.
    const float y2 = float(image->height - (row * (h + tileset.spacing) + tileset.margin));
    drawTextureRect(canvas, *image, x1, float(y2 - h), float(x1 + w), y2, 1);
  }
  if (flipped) popMatrixLevel(canvas);
}

}  // namespace qv
