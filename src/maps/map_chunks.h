#pragma once
// Pre-rendered map chunks: a tile grid of a map drawn once into an image, so a whole layer
// draws as one picture. The Image kind renders an image named after the map with the
// setting "chunk" (the grid index) through renderChunkImage on a loader thread.

#include <cstdint>

namespace qv {

struct Canvas;
struct Resource;
struct TextureImage;
struct TileGrid;
struct TileMap;

// Draws every cell of the grid with drawTileById at tile-size steps from the canvas
// origin (bottom left, y up), following the map's render order, by moving the canvas's
// top matrix level. The caller holds the Map resource's mutex and has put the material on
// top of the canvas's stack.
void renderMapChunk(Canvas& canvas, const TileMap& map, const TileGrid& grid);

// The Image kind's chunk renderer: an image load code (0, kChunkNoMap, kChunkNoGrid,
// kChunkNoCanvas); on 0 the texture holds the chunk's picture. Runs on a loader thread.
int renderChunkImage(Resource* image, uint16_t chunk, TextureImage& texture);

}  // namespace qv
