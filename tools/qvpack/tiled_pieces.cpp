#include "tiled_pieces.h"

#include <algorithm>

#include "tiled_map.h"

namespace qvpack {
namespace {

// The cells of columns left.., rows top.. (Tiled's top-down rows) as a grid in the
// map's render order, its chunk as large as its cells.
qv::MapSourceGrid gridPiece(const std::vector<uint32_t>& cells, uint32_t layerColumns, uint32_t left, uint32_t top,
                            uint32_t columns, uint32_t rows, const TileLayerCut& cut) {
  qv::MapSourceGrid grid;
  grid.columns = uint16_t(columns);
  grid.rows = uint16_t(rows);
  grid.chunkWidth = columns * cut.tileWidth;
  grid.chunkHeight = rows * cut.tileHeight;
  grid.cells.resize(size_t(columns) * rows);
  uint32_t largest = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t cell = cells[size_t(top + r) * layerColumns + left + c];
      const uint32_t row = cut.renderOrderY ? rows - 1 - r : r;
      const uint32_t column = cut.renderOrderX ? c : columns - 1 - c;
      grid.cells[size_t(row) * columns + column] = cell;
      largest = std::max(largest, cell);
    }
  }
  // Two-byte cells are read back sign-extended: ids from 0x8000 need three.
  grid.cellWidth = largest < 0x100 ? 1 : largest < 0x8000 ? 2 : largest < 0x1000000 ? 3 : 4;
  return grid;
}

// How far tiles pass the layer's right edge in each row of pieces, and its top edge in
// each column of pieces: every tile counts in the pieces beside whose cells it passes
// the edge, wherever its own cell is (a tile 2.5 cells wide in the column before the
// last passes the right edge as one in the last column does).
struct EdgeMargins {
  std::vector<uint32_t> right, top;
};
EdgeMargins edgeMargins(const std::vector<uint32_t>& cells, uint32_t columns, uint32_t rows, uint32_t pieceColumns,
                        uint32_t pieceRows, const TileLayerCut& cut) {
  EdgeMargins margins;
  margins.right.assign(rows / pieceRows + 1, 0);
  margins.top.assign(columns / pieceColumns + 1, 0);
  const int64_t tw = cut.tileWidth, th = cut.tileHeight;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t id = cells[size_t(r) * columns + c] & qv::tileIdMask;
      if (id == 0) continue;
      const std::pair<uint32_t, uint32_t> size = cut.tileSize(id);
      // Its right edge and its top edge (Tiled's y, down from the layer's top).
      const int64_t right = int64_t(c) * tw + size.first, top = int64_t(r + 1) * th - size.second;
      if (right > int64_t(columns) * tw) {
        const uint32_t firstRow = top <= 0 ? 0 : uint32_t(top / th);
        for (uint32_t p = firstRow / pieceRows; p <= r / pieceRows; ++p)
          margins.right[p] = std::max(margins.right[p], uint32_t(right - int64_t(columns) * tw));
      }
      if (top < 0) {
        const uint32_t lastColumn = uint32_t(std::min<int64_t>(columns - 1, (right - 1) / tw));
        for (uint32_t p = c / pieceColumns; p <= lastColumn / pieceColumns; ++p)
          margins.top[p] = std::max(margins.top[p], uint32_t(-top));
      }
    }
  }
  return margins;
}

}  // namespace

std::vector<TilePiece> cutTileLayer(const std::vector<uint32_t>& cells, uint32_t columns, uint32_t rows,
                                    const TileLayerCut& cut) {
  // The pieces are sized so that one with the largest tile's margin stays within the
  // bounds.
  const uint32_t overX = cut.largestWidth > cut.tileWidth ? cut.largestWidth - cut.tileWidth : 0;
  const uint32_t overY = cut.largestHeight > cut.tileHeight ? cut.largestHeight - cut.tileHeight : 0;
  auto pieceTiles = [](uint32_t tileSide, uint32_t over) {
    const uint32_t room = chunkPieceSide > over ? chunkPieceSide - over : 0;
    return std::clamp<uint32_t>(room / tileSide, 1, chunkPieceTiles);
  };
  const uint32_t pieceColumns = pieceTiles(cut.tileWidth, overX), pieceRows = pieceTiles(cut.tileHeight, overY);
  const EdgeMargins margins = edgeMargins(cells, columns, rows, pieceColumns, pieceRows, cut);
  std::vector<TilePiece> pieces;
  for (uint32_t top = 0; top < rows || (top == 0 && rows == 0); top += pieceRows) {
    for (uint32_t left = 0; left < columns || (left == 0 && columns == 0); left += pieceColumns) {
      const uint32_t width = std::min(pieceColumns, columns - left), height = std::min(pieceRows, rows - top);
      TilePiece piece{gridPiece(cells, columns, left, top, width, height, cut), left, top};
      if (left + width == columns) piece.grid.chunkWidth += margins.right[top / pieceRows];
      if (top == 0) piece.grid.chunkHeight += margins.top[left / pieceColumns];
      pieces.push_back(std::move(piece));
      if (columns == 0) break;
    }
    if (rows == 0) break;
  }
  return pieces;
}

}  // namespace qvpack
