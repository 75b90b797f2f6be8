#pragma once
// A Tiled tile layer cut into the engine's chunk pieces: grids of at most chunkPieceSide
// pixels and chunkPieceTiles cells a side, side by side, each with its chunk image's size.
// A tile larger than the grid is drawn from its cell's bottom-left corner over the cells
// to its right and above; where it passes into the next piece, the engine draws that part
// of it into the next piece's chunk, among that piece's own tiles in the render order, so
// the pieces do not overlap. Only at the layer's right and top edges, where no piece
// follows, does a piece's chunk reach past its cells, as far as tiles pass the edge.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "maps/map_file.h"

namespace qvpack {

struct TilePiece {
  qv::MapSourceGrid grid;
  uint32_t left = 0, top = 0;  // its first cell: Tiled's column and row (rows from the top)
};

struct TileLayerCut {
  uint32_t tileWidth = 0, tileHeight = 0;
  bool renderOrderX = true, renderOrderY = true;  // the map's (the engine's bits)
  // The size a tile id draws at (0 x 0: nothing), and the largest the layer draws.
  std::function<std::pair<uint32_t, uint32_t>(uint32_t id)> tileSize;
  uint32_t largestWidth = 0, largestHeight = 0;
};

// The pieces of a layer of columns x rows cells (Tiled's ids, rows from the top, flips
// the engine keeps), in Tiled's row order from the top, each row from the left; each
// grid's cells in the map's render order. An empty layer is one empty piece.
std::vector<TilePiece> cutTileLayer(const std::vector<uint32_t>& cells, uint32_t columns, uint32_t rows,
                                    const TileLayerCut& cut);

}  // namespace qvpack
