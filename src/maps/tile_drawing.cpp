#include "maps/tile_drawing.h"

#include <algorithm>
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

// The map's tileset entry of a tile id, with the tile's index in it; null for tile 0 and
// for an id past every tileset.
const MapTilesetEntry* findTileEntry(const MapTilesetEntry* entries, uint16_t count, TileId tileId, uint32_t& index) {
  if (tileId == 0) return nullptr;
  const uint32_t id = tileId & tileIdMask;
  const MapTilesetEntry* entry = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    if (entries[i].lastId >= id) {
      entry = &entries[i];
      break;
    }
  }
  if (entry == nullptr || entry->tileset == nullptr) return nullptr;
  // Flag bits with id 0 find the first tileset; there is no tile 0 to draw.
  if (id < entry->firstId) return nullptr;
  index = id - entry->firstId;
  return entry;
}

const TilesetData* loadedTileset(Resource* record) {
  if (record->state != ResourceState::Loaded || record->loadedData == nullptr) return nullptr;
  return static_cast<const TilesetData*>(record->loadedData);
}

// The tile of a tileset at an index, or null: past a collection's tiles or a single
// image's grid (where the rectangle would leave the image) nothing is drawn.
const TilesetTile* tileAt(const TilesetData& tileset, uint32_t index) {
  if (tileset.collection) return index < tileset.tiles.size() ? &tileset.tiles[index] : nullptr;
  if (tileset.tiles.empty() || tileset.columns == 0) return nullptr;
  if (uint64_t(index) >= uint64_t(tileset.columns) * tileset.rows) return nullptr;
  return &tileset.tiles[0];
}

// A collection tile is as large as its rectangle (its whole image, or the part of it that
// it shows); a single image's tiles all have the tileset's tile size.
double tileWidthOf(const TilesetData& tileset, const TilesetTile& tile) {
  return tileset.collection ? double(tile.x2) - tile.x1 : tileset.tileWidth;
}
double tileHeightOf(const TilesetData& tileset, const TilesetTile& tile) {
  return tileset.collection ? double(tile.y2) - tile.y1 : tileset.tileHeight;
}

}  // namespace

bool tileDrawnSize(const MapTilesetEntry* entries, uint16_t count, TileId tileId, double& width, double& height) {
  uint32_t index = 0;
  const MapTilesetEntry* entry = findTileEntry(entries, count, tileId, index);
  if (entry == nullptr) return false;
  std::lock_guard tilesetLock(entry->tileset->mutex);
  const TilesetData* tileset = loadedTileset(entry->tileset);
  const TilesetTile* tile = tileset ? tileAt(*tileset, index) : nullptr;
  if (tile == nullptr || tile->image == nullptr) return false;
  width = tileWidthOf(*tileset, *tile);
  height = tileHeightOf(*tileset, *tile);
  return true;
}

void largestTileSize(const MapTilesetEntry* entries, uint16_t count, double& width, double& height) {
  width = height = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (entries[i].tileset == nullptr) continue;
    std::lock_guard tilesetLock(entries[i].tileset->mutex);
    const TilesetData* tileset = loadedTileset(entries[i].tileset);
    if (tileset == nullptr) continue;
    for (const TilesetTile& tile : tileset->tiles) {
      width = std::max(width, tileWidthOf(*tileset, tile));
      height = std::max(height, tileHeightOf(*tileset, tile));
    }
  }
}

void drawTileById(Canvas& canvas, const MapTilesetEntry* entries, uint16_t count, TileId tileId) {
  uint32_t index = 0;
  const MapTilesetEntry* entry = findTileEntry(entries, count, tileId, index);
  if (entry == nullptr) return;
  Resource* tilesetRecord = entry->tileset;
  std::lock_guard tilesetLock(tilesetRecord->mutex);
  const TilesetData* loaded = loadedTileset(tilesetRecord);
  if (loaded == nullptr) return;
  const TilesetData& tileset = *loaded;
  const TilesetTile* tile = tileAt(tileset, index);
  if (tile == nullptr || tile->image == nullptr) return;  // a deleted collection tile
  std::lock_guard imageLock(tile->image->mutex);
  const TextureImage* texture = loadedTexture(tile->image);
  if (texture == nullptr) return;
  // The flips turn a tile about its own centre, not about its image's.
  const double w = tileWidthOf(tileset, *tile);
  const double h = tileHeightOf(tileset, *tile);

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
