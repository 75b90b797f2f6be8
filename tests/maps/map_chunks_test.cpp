// Map chunk images: a tile grid rendered on a loader thread into an image, drawn like any
// image and read back on the software device, compared with a picture worked out from the
// tiles and with the same tiles drawn directly on the test thread; the chunk path's
// failures; and the images going away with their map.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/texture_image.h"
#include "maps/map_chunks.h"
#include "maps/map_test_support.h"
#include "maps/tile_drawing.h"
#include "maps/tileset.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "support/canvas_readback.h"
#include "support/log_capture.h"

namespace {

using qvtest::CanvasPixels;
using qvtest::Rgba;

constexpr int kTile = 16;
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kMarker{1, 1, 1, 1};
// Tiles 1 to 4 of "strip.png": solid red, green, blue and yellow, each with a white texel
// at its bottom-left corner, so a mirrored or turned tile shows its marker elsewhere.
constexpr Rgba kTileColours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};

// The drawn texel (x, y from the bottom left) of a tile id, with its flips; transparent
// for ids that draw nothing here (0, and the "ghost" tileset's 5 to 8).
Rgba tileTexel(qv::TileId id, int x, int y) {
  const uint32_t tile = id & qv::tileIdMask;
  if (tile < 1 || tile > 4) return kClear;
  if (id & qv::tileFlipX) x = kTile - 1 - x;
  if (id & qv::tileFlipY) y = kTile - 1 - y;
  if (id & qv::tileHalfTurn) x = kTile - 1 - x, y = kTile - 1 - y;
  return x == 0 && y == 0 ? kMarker : kTileColours[tile - 1];
}

// 64 x 16 texels, the four tiles side by side; bytes blue, green, red, alpha, the drawn
// bottom row first.
std::string stripImage() {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < 4 * kTile; ++x) {
      const Rgba c = tileTexel(qv::TileId(x / kTile + 1), x % kTile, y);
      for (float v : {c.b, c.g, c.r, c.a}) bytes.push_back(uint8_t(v * 255));
    }
  return qv::encodeImageFile(bytes.data(), 4 * kTile, kTile);
}

qv::TilesetSource stripTileset(const std::string& image) {
  qv::TilesetSource tileset;
  tileset.image = image;
  tileset.tileWidth = tileset.tileHeight = kTile;
  tileset.columns = 4;
  tileset.rows = 1;
  return tileset;
}

// The 3 x 2 grid: tile 1; nothing; tile 3 mirrored in x; tile 4 mirrored in y; a tile of
// the tileset whose image is in no archive; tile 2 turned half round.
const std::vector<qv::TileId> kCells = {1, 0, 3 | qv::tileFlipX, 4 | qv::tileFlipY, 5, 2 | qv::tileHalfTurn};

// Where a cell lands, by the map's render order: its column from the left or the right,
// its row from the bottom or the top.
struct Order {
  const char* map;
  bool x, y;
};
constexpr Order kOrders[] = {{"rightUp", true, true}, {"leftUp", false, true}, {"rightDown", true, false}};

void cellOrigin(const Order& order, uint32_t columns, uint32_t rows, size_t cell, int& x, int& y) {
  const uint32_t column = uint32_t(cell % columns), row = uint32_t(cell / columns);
  x = int(order.x ? column : columns - 1 - column) * kTile;
  y = int(order.y ? row : rows - 1 - row) * kTile;
}

// The picture the grid must give: every pixel of a width x height chunk.
std::vector<Rgba> expectedChunk(const Order& order, const qv::MapSourceGrid& grid) {
  std::vector<Rgba> picture(size_t(grid.chunkWidth) * grid.chunkHeight, kClear);
  for (size_t cell = 0; cell < grid.cells.size(); ++cell) {
    int x0, y0;
    cellOrigin(order, grid.columns, grid.rows, cell, x0, y0);
    for (int y = 0; y < kTile; ++y)
      for (int x = 0; x < kTile; ++x)
        if (uint32_t(x0 + x) < grid.chunkWidth && uint32_t(y0 + y) < grid.chunkHeight)
          picture[size_t(y0 + y) * grid.chunkWidth + size_t(x0 + x)] = tileTexel(grid.cells[cell], x, y);
  }
  return picture;
}

std::vector<Rgba> pixelsOf(const CanvasPixels& pixels) {
  std::vector<Rgba> out;
  for (uint32_t y = 0; y < pixels.height; ++y)
    for (uint32_t x = 0; x < pixels.width; ++x) out.push_back(pixels.at(x, y));
  return out;
}

qv::MapSourceGrid grid(uint16_t columns, uint16_t rows, uint32_t width, uint32_t height,
                       std::vector<qv::TileId> cells) {
  qv::MapSourceGrid g;
  g.columns = columns;
  g.rows = rows;
  g.chunkWidth = width;
  g.chunkHeight = height;
  g.cells = std::move(cells);
  return g;
}

// Grid 0 is the 3 x 2 chunk; grid 1 a 2 x 1 grid in a chunk larger than its tiles; grid 2
// a chunk of width 0; grid 3 one wider than any canvas. One layer shows grids 0 and 1.
qv::MapSource chunkMap(const Order& order) {
  qv::MapSource map;
  map.tileWidth = map.tileHeight = kTile;
  map.width = 3;
  map.height = 2;
  map.renderOrderX = order.x;
  map.renderOrderY = order.y;
  map.tilesets = {{4, "strip"}, {8, "ghost"}};
  map.grids = {grid(3, 2, 3 * kTile, 2 * kTile, kCells), grid(2, 1, 40, 24, {2, 1 | qv::tileFlipX}),
               grid(1, 1, 0, kTile, {1}), grid(1, 1, 20000, kTile, {1})};
  qv::MapSourceLayer layer;
  layer.name = "ground";
  layer.images = {{0, 0, 0, ""}, {0, 0, 1, ""}};
  map.layers = {layer};
  return map;
}

// "pieces": 40 grids of 6 x 4 cells on one layer, every cell's tile and flips depending on
// its grid, so a piece drawn with another piece's draw data shows.
constexpr int kPieces = 40;
qv::MapSource piecesMap() {
  qv::MapSource map = chunkMap(kOrders[0]);
  constexpr qv::TileId flips[8] = {0,
                                   qv::tileFlipX,
                                   qv::tileFlipY,
                                   qv::tileHalfTurn,
                                   qv::tileFlipX | qv::tileFlipY,
                                   qv::tileFlipX | qv::tileHalfTurn,
                                   qv::tileFlipY | qv::tileHalfTurn,
                                   qv::tileFlipX | qv::tileFlipY | qv::tileHalfTurn};
  map.grids.clear();
  qv::MapSourceLayer layer;
  layer.name = "ground";
  for (int g = 0; g < kPieces; ++g) {
    std::vector<qv::TileId> cells;
    for (int k = 0; k < 24; ++k) cells.push_back(qv::TileId((g + k) % 4 + 1) | flips[(g * 5 + k * 3) % 8]);
    map.grids.push_back(grid(6, 4, 6 * kTile, 4 * kTile, cells));
    layer.images.push_back({float(g * 6 * kTile), 0, uint16_t(g), ""});
  }
  map.layers = {layer};
  return map;
}

std::string chunkName(const std::string& map, int grid) {
  return map + "{\"chunk\":\"" + std::to_string(grid) + "\"}";
}

class MapChunksThreaded : public qvtest::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    std::vector<qv::ArchiveFile> files;
    auto add = [&files](const std::string& key, std::string bytes, const std::string& name) {
      files.push_back({std::stoull(qv::hashResourceKey(key)), std::move(bytes), name});
    };
    add(qv::imageKeyText("strip.png", {}), stripImage(), "strip.png");
    add(qv::tilesetKeyString("strip", ""), qvtest::packedBlock(qv::writeTilesetBlock(stripTileset("strip.png"))),
        "strip");
    add(qv::tilesetKeyString("ghost", ""), qvtest::packedBlock(qv::writeTilesetBlock(stripTileset("absent.png"))),
        "ghost");
    for (const Order& order : kOrders) {
      std::string block;
      ASSERT_TRUE(qv::writeMapBlock(chunkMap(order), block));
      add(qv::mapKeyString(order.map), qvtest::packedBlock(block), order.map);
    }
    // "far": its second layer, "sky", shows a grid wider than any canvas.
    qv::MapSource far = chunkMap(kOrders[0]);
    far.grids = {grid(1, 1, 20000, kTile, {1})};
    qv::MapSourceLayer sky;
    sky.name = "sky";
    sky.images = {{0, 0, 0, ""}};
    far.layers = {qv::MapSourceLayer{}, sky};
    std::string farBlock;
    ASSERT_TRUE(qv::writeMapBlock(far, farBlock));
    add(qv::mapKeyString("far"), qvtest::packedBlock(farBlock), "far");
    // "again": the first map loaded again and again. "torn": a layer of two pieces, the
    // second wider than any canvas.
    std::string againBlock;
    ASSERT_TRUE(qv::writeMapBlock(chunkMap(kOrders[0]), againBlock));
    add(qv::mapKeyString("again"), qvtest::packedBlock(againBlock), "again");
    qv::MapSource torn = chunkMap(kOrders[0]);
    torn.grids = {torn.grids[0], grid(1, 1, 20000, kTile, {1})};
    qv::MapSourceLayer tornLayer;
    tornLayer.name = "ground";
    tornLayer.images = {{0, 0, 0, ""}, {48, 0, 1, ""}};
    torn.layers = {tornLayer};
    std::string tornBlock;
    ASSERT_TRUE(qv::writeMapBlock(torn, tornBlock));
    add(qv::mapKeyString("torn"), qvtest::packedBlock(tornBlock), "torn");
    std::string piecesBlock;
    ASSERT_TRUE(qv::writeMapBlock(piecesMap(), piecesBlock));
    add(qv::mapKeyString("pieces"), qvtest::packedBlock(piecesBlock), "pieces");
    std::string archive, error;
    ASSERT_TRUE(qv::buildArchive(std::move(files), archive, error)) << error;
    qvtest::writeFile(folder_.path() / "chunks.qva", archive);
    ASSERT_TRUE(qv::mountGameSource((folder_.path() / "chunks.qva").string()));
    qv::registerImageKind();
    qv::registerMapKinds();
    ASSERT_TRUE(loadMaterials({"*ClearDyedTexture2D"}));
  }

  // Takes a reference to each map and waits until every load it caused has ended.
  void loadMaps(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      maps_.push_back(qv::findOrCreateResource("Map", name));
      qv::takeResourceReference(maps_.back());
    }
    ASSERT_TRUE(settle());
  }

  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      qv::finishLoadedResources();
      if (qv::resourceSystemIdle()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The texture drawn whole, as a game draws an image, into a canvas of its size (over
  // `background`) and read back.
  CanvasPixels drawTexture(qv::TextureImage& texture, Rgba background = {}) {
    qv::Canvas* canvas = makeCanvas(int(texture.width), int(texture.height), background);
    if (canvas == nullptr) return {};
    beginDrawing(canvas);
    qv::setTopMaterial(*canvas, material("*ClearDyedTexture2D"));
    qv::drawWholeTexture(*canvas, texture, 1);
    endDrawing();
    return readCanvas(*canvas);
  }

  // The loaded chunk image's texture, or null.
  qv::TextureImage* chunkTexture(const std::string& name) {
    qv::Resource* record = qv::findOrCreateResource("Image", name);
    std::lock_guard lock(record->mutex);
    if (record->state != qv::ResourceState::Loaded) return nullptr;
    return static_cast<qv::TextureImage*>(record->loadedData);
  }

  // The loaded chunk image drawn; empty when it is not loaded.
  CanvasPixels drawChunk(const std::string& name) {
    qv::TextureImage* texture = chunkTexture(name);
    return texture ? drawTexture(*texture) : CanvasPixels{};
  }

  // Every piece of "pieces", rendered while another thread's submissions come between
  // the queueing of each piece's work, shows its own cells.
  void piecesShowTheirOwnCells();

  qvtest::TempFolder folder_;
  std::vector<qv::Resource*> maps_;
};

TEST_F(MapChunksThreaded, EachRenderOrderPutsTheCellsWhereTheyBelongAndTheChunkIsTheDirectDrawing) {
  std::vector<std::string> names;
  for (const Order& order : kOrders) names.push_back(order.map);
  loadMaps(names);
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.map);
    const qv::MapSource source = chunkMap(order);
    // The map's layer names its chunk images by the map's name and the grid.
    qv::Resource* map = qv::findOrCreateResource("Map", order.map);
    qv::Resource* chunks[2] = {qv::findOrCreateResource("Image", chunkName(order.map, 0)),
                               qv::findOrCreateResource("Image", chunkName(order.map, 1))};
    {
      std::lock_guard lock(map->mutex);
      ASSERT_NE(map->loadedData, nullptr);
      const auto& loaded = *static_cast<const qv::TileMap*>(map->loadedData);
      ASSERT_EQ(loaded.imageCount, 2);
      EXPECT_EQ(loaded.images[0].image, chunks[0]);
      EXPECT_EQ(loaded.images[1].image, chunks[1]);
    }

    // A chunk counts as loaded once the device has drawn it: no submission of this
    // thread has carried its work, and nothing of it is still held for that work.
    for (int g = 0; g < 2; ++g) {
      qv::TextureImage* texture = chunkTexture(chunkName(order.map, g));
      ASSERT_NE(texture, nullptr);
      std::lock_guard lock(texture->keepAlive.mutex);
      EXPECT_EQ(texture->keepAlive.users, 0) << "chunk " << g << "'s drawing waits for a submission";
    }

    const CanvasPixels chunk = drawChunk(chunkName(order.map, 0));
    ASSERT_EQ(chunk.width, 48u);
    ASSERT_EQ(chunk.height, 32u);
    const std::vector<Rgba> expected = expectedChunk(order, source.grids[0]);
    EXPECT_EQ(pixelsOf(chunk), expected);
    // The named places: cell 0 (tile 1) shows its marker at its own bottom-left corner,
    // cell 2 (tile 3 mirrored) at its bottom-right, cell 3 (tile 4 mirrored in y) at its
    // top-left; the empty cell and the unloaded tileset's cell stay clear.
    int x, y;
    cellOrigin(order, 3, 2, 0, x, y);
    EXPECT_EQ(chunk.at(x, y), kMarker);
    EXPECT_EQ(chunk.at(x + 1, y), kTileColours[0]);
    cellOrigin(order, 3, 2, 2, x, y);
    EXPECT_EQ(chunk.at(x + kTile - 1, y), kMarker);
    EXPECT_EQ(chunk.at(x, y), kTileColours[2]);
    cellOrigin(order, 3, 2, 3, x, y);
    EXPECT_EQ(chunk.at(x, y + kTile - 1), kMarker);
    for (size_t cell : {1, 4}) {
      cellOrigin(order, 3, 2, cell, x, y);
      EXPECT_EQ(chunk.at(x + 5, y + 5), kClear) << cell;
    }

    // The same tiles drawn directly, on this thread, into a canvas of the chunk's size.
    qv::Canvas* canvas = makeCanvas(48, 32);
    ASSERT_NE(canvas, nullptr);
    beginDrawing(canvas);
    qv::setTopMaterial(*canvas, material("*ClearDyedTexture2D"));
    {
      std::lock_guard lock(map->mutex);
      const auto& loaded = *static_cast<const qv::TileMap*>(map->loadedData);
      for (size_t cell = 0; cell < kCells.size(); ++cell) {
        cellOrigin(order, 3, 2, cell, x, y);
        qv::pushMatrixLevel(*canvas);
        qv::translateTopMatrix(*canvas, x, y);
        qv::drawTileById(*canvas, loaded.tilesets, loaded.tilesetCount, kCells[cell]);
        qv::popMatrixLevel(*canvas);
      }
    }
    endDrawing();
    EXPECT_EQ(pixelsOf(readCanvas(*canvas)), pixelsOf(chunk));
    // Drawn over a blue picture, the cells that drew nothing let it through.
    {
      qv::TextureImage* texture = chunkTexture(chunkName(order.map, 0));
      ASSERT_NE(texture, nullptr);
      const CanvasPixels over = drawTexture(*texture, {0, 0, 1, 1});
      for (size_t cell : {1, 4}) {
        cellOrigin(order, 3, 2, cell, x, y);
        EXPECT_EQ(over.at(x + 5, y + 5), (Rgba{0, 0, 1, 1})) << cell;
      }
      cellOrigin(order, 3, 2, 0, x, y);
      EXPECT_EQ(over.at(x + 5, y + 5), kTileColours[0]);
    }

    // A chunk larger than its tiles keeps its size; the tiles keep their steps.
    const CanvasPixels wide = drawChunk(chunkName(order.map, 1));
    ASSERT_EQ(wide.width, 40u);
    ASSERT_EQ(wide.height, 24u);
    qv::MapSourceGrid wideGrid = source.grids[1];
    EXPECT_EQ(pixelsOf(wide), expectedChunk(order, wideGrid));
  }
}

// Loader threads render pieces while others submit: here a submission comes whenever work
// that hands ring memory back has been queued and the rest is still to come, the worst
// moment for a piece whose uploads are queued before its draws. Every piece must still
// show its own cells (its ring memory held until its draws have run), while the next
// pieces, on the same and the other loader thread, write theirs.
TEST_F(MapChunksThreaded, PiecesRenderedWhileOtherThreadsSubmitShowTheirOwnCells) { piecesShowTheirOwnCells(); }

// The same on a device with a transfer-only queue family: the tileset's picture is copied on
// the transfer queue and handed to the graphics queue, where the loader threads' pieces
// sample it.
class MapChunksThreadedOnATransferFamily : public MapChunksThreaded {
 protected:
  void SetUp() override {
    transferFamily_ = true;
    MapChunksThreaded::SetUp();
  }
};

TEST_F(MapChunksThreadedOnATransferFamily, PiecesRenderedWhileOtherThreadsSubmitShowTheirOwnCells) {
  piecesShowTheirOwnCells();
}

void MapChunksThreaded::piecesShowTheirOwnCells() {
  qv::afterQueueingCommandBuffer = [] {
    bool ringsPending;
    {
      std::lock_guard lock(qv::submitMutex);
      ringsPending = !qv::submission.pendingRingReturns.empty();
    }
    if (ringsPending) qv::finishPendingWork();
  };
  qv::Resource* map = qv::findOrCreateResource("Map", "pieces");
  qv::takeResourceReference(map);
  maps_.push_back(map);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!qv::resourceSystemIdle() && std::chrono::steady_clock::now() < deadline) {
    qv::finishLoadedResources();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  qv::afterQueueingCommandBuffer = nullptr;
  ASSERT_TRUE(settle());
  const qv::MapSource source = piecesMap();
  int wrong = 0;
  for (int g = 0; g < kPieces; ++g) {
    const CanvasPixels chunk = drawChunk(chunkName("pieces", g));
    ASSERT_EQ(chunk.width, 6u * kTile) << g;
    if (pixelsOf(chunk) != expectedChunk(kOrders[0], source.grids[size_t(g)]) && ++wrong <= 5)
      ADD_FAILURE() << "piece " << g << " is not its own picture";
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(MapChunksThreaded, AMissingMapAGridPastTheLastAndAnImpossibleCanvasFailWithTheirCodes) {
  loadMaps({"rightUp", "far"});
  struct Case {
    std::string image;
    int code;
    std::string warning;  // the line logged, if any
  } cases[] = {
      {chunkName("rightUp", 0), qv::kImageLoaded, ""},
      {chunkName("nowhere", 0), qv::kChunkNoMap, ""},
      {chunkName("rightUp", 4), qv::kChunkNoGrid, ""},  // the map has four grids
      {chunkName("rightUp", 65534), qv::kChunkNoGrid, ""},
      {chunkName("rightUp", 2), qv::kChunkNoCanvas,
       "WARNING: Map 'rightUp', no layer: its chunk image 2 of 0 x 16 pixels (1 x 1 tiles) cannot be made: it has no "
       "pixels."},
      {chunkName("rightUp", 3), qv::kChunkNoCanvas,
       "WARNING: Map 'rightUp', no layer: its chunk image 3 of 20000 x 16 pixels (1 x 1 tiles) cannot be made: it is "
       "wider or taller than the device's largest image (16384 pixels)."},
      {chunkName("far", 0), qv::kChunkNoCanvas,
       "WARNING: Map 'far', layer 1 'sky': its chunk image 0 of 20000 x 16 pixels (1 x 1 tiles) cannot be made: it is "
       "wider or taller than the device's largest image (16384 pixels)."},
  };
  qvtest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    log.clear();
    qv::Resource* image = qv::findOrCreateResource("Image", c.image);
    qv::TextureImage* texture = qv::newTextureImage();
    ASSERT_NE(texture, nullptr);
    // Called here as a loader thread calls it: the references come before the map's lock.
    EXPECT_EQ(qv::renderChunkImage(image, qv::readImageOptions(image->settings).chunk, *texture), c.code);
    if (c.code == qv::kImageLoaded) {
      EXPECT_EQ(texture->width, 48.0);
      EXPECT_EQ(pixelsOf(drawTexture(*texture)), expectedChunk(kOrders[0], chunkMap(kOrders[0]).grids[0]));
      qv::unloadImage(texture);
    } else {
      EXPECT_EQ(texture->image.image, VK_NULL_HANDLE);
      qv::freeTextureImage(texture);
    }
    // Through the kind on the loader threads the same images have no data.
    if (c.warning.empty())
      EXPECT_EQ(log.text().find("chunk image"), std::string::npos) << log.text();
    else
      EXPECT_NE(log.text().find(c.warning + "\n"), std::string::npos) << log.text();
    qv::takeResourceReference(image);
    ASSERT_TRUE(settle());
    std::lock_guard lock(image->mutex);
    EXPECT_EQ(image->loadedData != nullptr, c.code == qv::kImageLoaded);
  }
}

TEST_F(MapChunksThreaded, ChunkImagesGoWithTheirMapAndAnUnloadBeforeTheRenderRanWaitsForIt) {
  loadMaps({"leftUp"});
  qv::Resource* map = maps_.back();
  qv::Resource* chunk = qv::findOrCreateResource("Image", chunkName("leftUp", 0));
  {
    std::lock_guard lock(chunk->mutex);
    ASSERT_EQ(chunk->state, qv::ResourceState::Loaded);
  }
  // The chunk's rendering has not been submitted yet: nothing of it may be freed under it.
  qv::releaseResourceReference(map);
  ASSERT_TRUE(settle());
  for (qv::Resource* record : {map, chunk}) {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->state, qv::ResourceState::Unloaded) << record->canonicalName;
    EXPECT_EQ(record->loadedData, nullptr);
  }
  qv::finishPendingWork();
  // Loaded again, the chunk is drawn again.
  qv::takeResourceReference(map);
  ASSERT_TRUE(settle());
  EXPECT_EQ(pixelsOf(drawChunk(chunkName("leftUp", 0))), expectedChunk(kOrders[1], chunkMap(kOrders[1]).grids[0]));
}

// The note that a map's pieces have all rendered comes once in a run, however often the
// map loads again (a game that loads its level on every entry); a load of which a piece
// failed notes nothing, and leaves no count behind from which a later load of that map
// would finish early and note pieces that did not render.
TEST_F(MapChunksThreaded, ThePiecesNoteComesOncePerMapAndNeverForALoadWithAFailedPiece) {
  struct Case {
    std::string map;
    int notes;  // the lines "NOTE: Map '<map>': its ..." over three loads
    std::string note;
  } cases[] = {
      {"again", 1, "NOTE: Map 'again': its 2 chunk pieces rendered in "},
      // One of its two pieces renders, one cannot be made (each load warns of it).
      {"torn", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    qvtest::LogCapture log;
    qv::Resource* map = qv::findOrCreateResource("Map", c.map);
    for (int load = 0; load < 3; ++load) {
      // Each load as if frames apart, so the log's repeat suppression folds nothing.
      qv::resetLogRepeats();
      qv::takeResourceReference(map);
      ASSERT_TRUE(settle());
      qv::releaseResourceReference(map);
      ASSERT_TRUE(settle());
      qv::finishPendingWork();
    }
    const std::string text = log.text();
    int notes = 0;
    for (size_t at = text.find("NOTE: Map '" + c.map + "'"); at != std::string::npos;
         at = text.find("NOTE: Map '" + c.map + "'", at + 1))
      ++notes;
    EXPECT_EQ(notes, c.notes) << text;
    if (!c.note.empty()) {
      EXPECT_NE(text.find(c.note), std::string::npos) << text;
    }
    if (c.notes == 0) {
      int warnings = 0;
      for (size_t at = text.find("cannot be made"); at != std::string::npos; at = text.find("cannot be made", at + 1))
        ++warnings;
      EXPECT_EQ(warnings, 3) << text;  // the loads did run
    }
  }
}

}  // namespace
