#include "maps/map_chunks.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "graphics/materials.h"
#include "graphics/vulkan/submission.h"
#include "maps/map_pieces.h"
#include "maps/tile_drawing.h"
#include "maps/tile_map.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"

namespace qv {

void renderMapChunk(Canvas& canvas, const TileMap& map, const TileGrid& grid) {
  const uint32_t columns = grid.columns, rows = grid.rows;
  if (columns == 0 || rows == 0 || grid.cells == nullptr) return;
  const double tw = map.tileWidth, th = map.tileHeight;
  const double dx = map.renderOrderX ? tw : -tw;
  const double dy = map.renderOrderY ? th : -th;
  // Back to the row's first column, on to the next row.
  const double rowEnd = -double(columns - 1) * dx;
  if (!map.renderOrderY) translateTopMatrix(canvas, 0, double(rows - 1) * th);
  if (!map.renderOrderX) translateTopMatrix(canvas, double(columns - 1) * tw, 0);
  const uint64_t cells = uint64_t(columns) * rows;
  uint32_t column = 0;
  for (uint64_t i = 0; i < cells; ++i) {
    drawTileById(canvas, map.tilesets, map.tilesetCount, grid.cells[i]);
    if (++column == columns) {
      column = 0;
      translateTopMatrix(canvas, rowEnd, dy);
    } else {
      translateTopMatrix(canvas, dx, 0);
    }
  }
}

namespace {

// "layer 2 'ground'": the layer whose images show the grid.
std::string layerOfGrid(const TileMap& map, uint16_t grid) {
  for (uint16_t i = 0; i < map.layerCount; ++i) {
    const MapLayer& layer = map.layers[i];
    for (uint16_t k = 0; k < layer.imageCount; ++k)
      if (layer.firstImage + k < map.imageCount && map.images[layer.firstImage + k].grid == grid)
        return "layer " + std::to_string(i) + " '" + layer.name + "'";
  }
  return "no layer";
}

// How far the rendering of one load of a map's chunk pieces has come, for the line that
// says when they are done: a large map's pieces keep the game's start waiting for a long
// time. Said once per map in a run: a game that loads its level again on every entry renders
// the same pieces in about the same time each load, and a line for each buries the warnings.
enum class PieceState : uint8_t { Waiting, Rendered, Failed };
struct ChunkProgress {
  const void* load = nullptr;       // the map's loaded data whose pieces these are
  std::vector<PieceState> pieces;   // by grid index
  uint32_t ended = 0;               // pieces rendered or failed
  bool failed = false;
  std::chrono::steady_clock::time_point start;
};
// Guards both.
std::mutex progressMutex;
std::map<Resource*, ChunkProgress> progress;
std::set<std::string> notedMaps;

// The pieces of one load of a map: the grids that its layers show as chunk images, each
// rendered once however many images show it. Read under the map's lock.
struct LoadPieces {
  const void* load = nullptr;  // the map's loaded data
  std::vector<bool> shown;     // by grid index
  uint32_t count = 0;
};

LoadPieces piecesOfLoad(const TileMap& map) {
  LoadPieces pieces{&map, std::vector<bool>(map.gridCount), 0};
  for (uint16_t i = 0; i < map.imageCount; ++i) {
    const uint16_t grid = map.images[i].grid;
    if (grid < pieces.shown.size() && !pieces.shown[grid]) {
      pieces.shown[grid] = true;
      ++pieces.count;
    }
  }
  return pieces;
}

// One piece of a load ended, rendered or failed. Once every piece has, the entry goes,
// whatever became of them, so the next load of the map counts from nothing; a map whose
// pieces all rendered is noted with their count and time, the first time only. A piece of
// another load, or one this load has seen already (the map was freed and made again before
// its pieces all ended), starts the count afresh.
void countEndedPiece(Resource* map, const LoadPieces& load, uint16_t chunk, bool rendered) {
  const uint32_t pieces = load.count;
  if (pieces < 2 || chunk >= load.shown.size() || !load.shown[chunk]) return;
  const auto now = std::chrono::steady_clock::now();
  double seconds = 0;
  {
    std::lock_guard lock(progressMutex);
    ChunkProgress& entry = progress[map];
    if (entry.load != load.load || entry.pieces.size() != load.shown.size() ||
        entry.pieces[chunk] != PieceState::Waiting)
      entry = ChunkProgress{load.load, std::vector<PieceState>(load.shown.size(), PieceState::Waiting), 0, false, now};
    entry.pieces[chunk] = rendered ? PieceState::Rendered : PieceState::Failed;
    entry.failed = entry.failed || !rendered;
    if (++entry.ended < pieces) return;
    const bool failed = entry.failed;
    seconds = std::chrono::duration<double>(now - entry.start).count();
    progress.erase(map);
    // A piece that failed has said so in its own warning.
    if (failed || !notedMaps.insert(map->canonicalName).second) return;
  }
  char line[160];
  std::snprintf(line, sizeof line, "': its %u chunk pieces rendered in %.1f s", unsigned(pieces), seconds);
  logNote("NOTE: Map '" + map->canonicalName + line);
}

}  // namespace

int renderChunkImage(Resource* image, uint16_t chunk, TextureImage& texture) {
  // Every record is found and linked before the map's mutex is taken: the registry's lock
  // and the dependency wait come before any record's own mutex, never under one.
  const std::string& name = image->canonicalName;
  Resource* mapRecord = findOrCreateResource("Map", name.substr(0, name.find('{')));
  addHardDependency(image, mapRecord);
  Resource* materialRecord = findOrCreateResource("Material", "*ClearDyedTexture2D");
  addHardDependency(image, materialRecord);

  std::unique_lock mapLock(mapRecord->mutex);
  if (mapRecord->state != ResourceState::Loaded || mapRecord->loadedData == nullptr) return kChunkNoMap;
  // The game has ended and a stop cut its shutdown short: nobody will see the piece.
  if (resourceDrainCut()) return kChunkNoMap;
  const auto& map = *static_cast<const TileMap*>(mapRecord->loadedData);
  if (chunk >= map.gridCount) return kChunkNoGrid;
  const TileGrid& grid = map.grids[chunk];
  std::string reason;
  Canvas* canvas = makeChunkCanvas(grid.chunkWidth, grid.chunkHeight, &reason);
  if (canvas == nullptr) {
    // The rest of the map still draws; this piece of its layer would be missing without
    // a word.
    logWarning("WARNING: Map '" + mapRecord->canonicalName + "', " + layerOfGrid(map, chunk) + ": its chunk image " +
               std::to_string(chunk) + " of " + std::to_string(grid.chunkWidth) + " x " +
               std::to_string(grid.chunkHeight) + " pixels (" + std::to_string(grid.columns) + " x " +
               std::to_string(grid.rows) + " tiles) cannot be made: " + reason + ".");
    countEndedPiece(mapRecord, piecesOfLoad(map), chunk, false);
    return kChunkNoCanvas;
  }
  beginCanvas(canvas);
  {
    // A material that failed to load leaves the chunk transparent, as a tile that cannot
    // be drawn does.
    std::lock_guard materialLock(materialRecord->mutex);
    Material* material = materialRecord->state == ResourceState::Loaded
                             ? static_cast<Material*>(materialRecord->loadedData)
                             : nullptr;
    setTopMaterial(*canvas, material);
  }
  renderMapPiece(*canvas, map, chunk);
  endCanvasIntoTexture(canvas, texture);
  const LoadPieces load = piecesOfLoad(map);
  mapLock.unlock();
  // The piece is ready once the device has drawn it, not when its drawing is queued: else
  // the game, told that its map is ready, makes its level and steps on while its first
  // frames wait behind the pieces' drawing, the window still showing the frame before
  // (on the software device, a second of a big level played unseen).
  finishPendingWork();
  countEndedPiece(mapRecord, load, chunk, true);
  return kImageLoaded;
}

}  // namespace qv
