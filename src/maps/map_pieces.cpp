#include "maps/map_pieces.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/draw_state.h"
#include "maps/map_chunks.h"
#include "maps/tile_drawing.h"
#include "maps/tile_map.h"

namespace qv {
namespace {

// A tile at its cell, in cells from the piece's bottom-left cell (x right, y up).
struct PlacedTile {
  int64_t column = 0, row = 0;
  TileId id = 0;
};

// A cell's place in the map's render order across the whole layer: rows one after
// another in the order's y direction, the cells of a row in its x direction.
std::pair<int64_t, int64_t> orderOf(const TileMap& map, int64_t column, int64_t row) {
  return {map.renderOrderY ? row : -row, map.renderOrderX ? column : -column};
}

// Where the grid's stored cell `index` lies, in cells from the grid's bottom-left cell.
void cellPlace(const TileMap& map, const TileGrid& grid, uint64_t index, int64_t& column, int64_t& row) {
  const int64_t stored = int64_t(index / grid.columns), storedColumn = int64_t(index % grid.columns);
  column = map.renderOrderX ? storedColumn : int64_t(grid.columns) - 1 - storedColumn;
  row = map.renderOrderY ? stored : int64_t(grid.rows) - 1 - stored;
}

// The image entry that shows the grid, and its layer; null when no layer shows it.
const MapImage* imageOfGrid(const TileMap& map, uint16_t grid, const MapLayer*& layer) {
  for (uint16_t i = 0; i < map.layerCount; ++i) {
    const MapLayer& candidate = map.layers[i];
    for (uint32_t k = candidate.firstImage; k < uint32_t(candidate.firstImage) + candidate.imageCount && k < map.imageCount;
         ++k)
      if (map.images[k].grid == grid) {
        layer = &candidate;
        return &map.images[k];
      }
  }
  return nullptr;
}

// The tiles of the layer's other pieces that reach into the piece `own` shows, in render
// order. Tiles reach right and up from their cells, so only the cells left of the piece
// and below it, within the largest tile's reach, can; a piece that is not placed a whole
// number of cells from this one belongs to no common grid and reaches nothing in.
std::vector<PlacedTile> reachingTiles(const TileMap& map, const MapLayer& layer, const MapImage& own,
                                      const TileGrid& grid) {
  std::vector<PlacedTile> found;
  const double tw = map.tileWidth, th = map.tileHeight;
  double largestWidth = 0, largestHeight = 0;
  largestTileSize(map.tilesets, map.tilesetCount, largestWidth, largestHeight);
  // The cells past its own that the largest tile covers, to the right and up.
  const int64_t reachX = largestWidth > tw ? int64_t(std::ceil(largestWidth / tw)) - 1 : 0;
  const int64_t reachY = largestHeight > th ? int64_t(std::ceil(largestHeight / th)) - 1 : 0;
  if (reachX == 0 && reachY == 0) return found;
  const int64_t columns = grid.columns, rows = grid.rows;
  for (uint32_t k = layer.firstImage; k < uint32_t(layer.firstImage) + layer.imageCount && k < map.imageCount; ++k) {
    const MapImage& image = map.images[k];
    if (&image == &own || image.grid == namedImageGrid || image.grid >= map.gridCount) continue;
    const TileGrid& other = map.grids[image.grid];
    if (other.cells == nullptr || other.columns == 0 || other.rows == 0) continue;
    const double dx = (image.x - own.x) / tw, dy = (image.y - own.y) / th;
    if (std::abs(dx - std::round(dx)) > 1e-6 || std::abs(dy - std::round(dy)) > 1e-6) continue;
    const int64_t left = std::llround(dx), bottom = std::llround(dy);
    // The other piece's cells from reachX columns left of this piece to its right edge,
    // and from reachY rows below it to its top.
    const int64_t c0 = std::max<int64_t>(0, -reachX - left), c1 = std::min<int64_t>(other.columns, columns - left);
    const int64_t r0 = std::max<int64_t>(0, -reachY - bottom), r1 = std::min<int64_t>(other.rows, rows - bottom);
    for (int64_t r = r0; r < r1; ++r) {
      for (int64_t c = c0; c < c1; ++c) {
        const int64_t column = left + c, row = bottom + r;
        if (column >= 0 && row >= 0) continue;  // this piece's own cell
        const int64_t storedRow = map.renderOrderY ? r : int64_t(other.rows) - 1 - r;
        const int64_t storedColumn = map.renderOrderX ? c : int64_t(other.columns) - 1 - c;
        const TileId id = other.cells[storedRow * int64_t(other.columns) + storedColumn];
        double width = 0, height = 0;
        if (id == 0 || !tileDrawnSize(map.tilesets, map.tilesetCount, id, width, height)) continue;
        if (double(column) * tw + width <= 0 || double(row) * th + height <= 0) continue;  // ends at the border
        found.push_back({column, row, id});
      }
    }
  }
  std::sort(found.begin(), found.end(), [&map](const PlacedTile& a, const PlacedTile& b) {
    return orderOf(map, a.column, a.row) < orderOf(map, b.column, b.row);
  });
  return found;
}

}  // namespace

void renderMapPiece(Canvas& canvas, const TileMap& map, uint16_t gridIndex) {
  if (gridIndex >= map.gridCount) return;
  const TileGrid& grid = map.grids[gridIndex];
  const MapLayer* layer = nullptr;
  const MapImage* own = imageOfGrid(map, gridIndex, layer);
  std::vector<PlacedTile> reaching;
  if (own != nullptr && grid.cells != nullptr && grid.columns != 0 && grid.rows != 0 && map.tileWidth != 0 &&
      map.tileHeight != 0)
    reaching = reachingTiles(map, *layer, *own, grid);
  if (reaching.empty()) {
    renderMapChunk(canvas, map, grid);
    return;
  }
  // The top matrix level is moved from tile to tile; (atX, atY) is where it stands.
  double atX = 0, atY = 0;
  auto drawAt = [&](int64_t column, int64_t row, TileId id) {
    const double x = double(column) * map.tileWidth, y = double(row) * map.tileHeight;
    translateTopMatrix(canvas, x - atX, y - atY);
    atX = x;
    atY = y;
    drawTileById(canvas, map.tilesets, map.tilesetCount, id);
  };
  // The own cells are stored in render order: the neighbours' tiles go in between them.
  size_t next = 0;
  const uint64_t cells = uint64_t(grid.columns) * grid.rows;
  for (uint64_t i = 0; i < cells; ++i) {
    if (grid.cells[i] == 0) continue;
    int64_t column = 0, row = 0;
    cellPlace(map, grid, i, column, row);
    const auto order = orderOf(map, column, row);
    for (; next < reaching.size() && orderOf(map, reaching[next].column, reaching[next].row) < order; ++next)
      drawAt(reaching[next].column, reaching[next].row, reaching[next].id);
    drawAt(column, row, grid.cells[i]);
  }
  for (; next < reaching.size(); ++next) drawAt(reaching[next].column, reaching[next].row, reaching[next].id);
}

}  // namespace qv
