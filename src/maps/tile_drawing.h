#pragma once
// Drawing single tiles of a map's tilesets, by tile id with mirror and half-turn flags.

#include <cstdint>

#include "maps/tile_map.h"

namespace qv {

struct Canvas;

// Draws the tile through the canvas's top matrix, sized in the tile's pixels: tile 0, a
// tile past its tileset's tiles, or a tileset or image not loaded draws nothing. The
// caller holds the Map resource's mutex; the Tileset's and the image's are taken here
// (in that order). Any of the four flag bits pushes a matrix level for the draw.
void drawTileById(Canvas& canvas, const MapTilesetEntry* entries, uint16_t count, TileId tileId);

}  // namespace qv
