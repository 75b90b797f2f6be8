#pragma once
// The chunk pieces of a tile layer: a layer too large for one chunk image shows several
// grids side by side, each an image entry of the layer placed by its bottom-left cell. A
// tile larger than the grid, drawn from its cell's bottom-left corner over the cells to
// its right and above, passes from its own piece into its neighbours: each piece draws
// the parts of its neighbours' tiles that reach into it, among its own tiles in the map's
// render order, so that the pieces side by side show the layer as one drawing of it does.

#include <cstdint>

namespace qv {

struct Canvas;
struct TileMap;

// Draws the grid's cells as renderMapChunk does, and in the same pass, each at its place
// in the render order across the whole layer, the tiles of the other pieces of the grid's
// layer that reach into the chunk (the canvas clips them to it). A grid that no layer
// shows, or whose neighbours reach nothing into it, is drawn by renderMapChunk alone. The
// caller holds the Map resource's mutex and has put the material on the canvas's stack.
void renderMapPiece(Canvas& canvas, const TileMap& map, uint16_t grid);

}  // namespace qv
