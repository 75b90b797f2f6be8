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

// The size in pixels the tile draws at (from its cell's bottom-left corner, to the right
// and up); false for a tile that draws nothing (as drawTileById finds it; its image's
// state aside). Takes the Tileset's mutex; the caller holds the Map's.
bool tileDrawnSize(const MapTilesetEntry* entries, uint16_t count, TileId tileId, double& width, double& height);

// The largest width and height of any tile of the map's loaded tilesets.
void largestTileSize(const MapTilesetEntry* entries, uint16_t count, double& width, double& height);

}  // namespace qv
