#include <gtest/gtest.h>

#include <memory>

#include "io/io_test_support.h"
#include "maps/tileset.h"
#include "resources/resource_registry.h"

namespace {

struct TilesetDeleter {
  void operator()(qv::TilesetData* data) const { qv::freeTileset(data); }
};
using TilesetPtr = std::unique_ptr<qv::TilesetData, TilesetDeleter>;

// Every image is loaded at 64 x 32 texels, except "late.png", which is not loaded yet.
bool imageSize(qv::Resource* image, double& width, double& height) {
  if (image->canonicalName == "late.png") return false;
  width = 64;
  height = 32;
  return true;
}

TilesetPtr read(const std::string& hex, qv::ImageSizeQuery query = imageSize) {
  qvtest::MemoryInput input(qvtest::hexBytes(hex));
  return TilesetPtr(qv::readTileset(input.in, nullptr, query));
}

// One image of 4 x 3 tiles of 16 x 16, spacing 1, margin 2: the flags byte (flag 1 set,
// not a collection), two spare values, the name "t.png", then the grid.
const std::string singleHex = "01 0700 0800 09742e706e67 1000 1000 04000000 03000000 0100 0200";
// A collection of four tiles: the flags byte (collection), the tile count, the spares,
// then per tile its image, left, right and (read only for loaded images) top and bottom.
const std::string collectionHex =
    "04 04000000 0000 0000"
    "09612e706e67 00000000 40000000 00000000 20000000"      // a.png: the whole 64 x 32 image
    "09622e706e67 08000000 18000000 04000000 0c000000"      // b.png: x 8..24, rows 4..12 from the top
    "106c6174652e706e67 01000000 02000000 03000000 04000000"  // late.png: not loaded, 8 bytes skipped
    "00 00000000 00000000 00000000 00000000";               // a deleted tile: no image name

TEST(Tileset, TheHandWrittenFilesReadBackAndTheWriterMakesTheSameBytes) {
  TilesetPtr single = read(singleHex);
  ASSERT_NE(single, nullptr);
  EXPECT_FALSE(single->collection);
  EXPECT_TRUE(single->headerFlags[0]);
  EXPECT_EQ(single->spare[1], 8);
  EXPECT_EQ(single->tileWidth, 16);
  EXPECT_EQ(single->columns, 4u);
  EXPECT_EQ(single->rows, 3u);
  EXPECT_EQ(single->spacing, 1);
  EXPECT_EQ(single->margin, 2);
  ASSERT_EQ(single->tiles.size(), 1u);
  EXPECT_EQ(single->tiles[0].image->canonicalName, "t.png");

  qv::TilesetSource source;
  source.headerFlags[0] = true;
  source.spare[0] = 7;
  source.spare[1] = 8;
  source.image = "t.png";
  source.tileWidth = source.tileHeight = 16;
  source.columns = 4;
  source.rows = 3;
  source.spacing = 1;
  source.margin = 2;
  EXPECT_EQ(qvtest::toHex(qv::writeTilesetBlock(source)), qvtest::toHex(qvtest::hexBytes(singleHex)));

  TilesetPtr collection = read(collectionHex);
  ASSERT_NE(collection, nullptr);
  ASSERT_EQ(collection->tiles.size(), 4u);
  const qv::TilesetTile& whole = collection->tiles[0];
  EXPECT_EQ(whole.wholeImage, 1);
  const qv::TilesetTile& part = collection->tiles[1];
  EXPECT_EQ(part.wholeImage, 0);
  EXPECT_EQ(part.x1, 8);
  EXPECT_EQ(part.x2, 24);
  EXPECT_EQ(part.y2, 32 - 4);   // rows from the top become texels from the bottom row
  EXPECT_EQ(part.y1, 32 - 12);
  const qv::TilesetTile& late = collection->tiles[2];
  EXPECT_EQ(late.x2, 2);
  EXPECT_EQ(late.y1, 0);
  EXPECT_EQ(late.y2, 0);
  EXPECT_EQ(late.wholeImage, 0);
  // The gap is no Image at all: an Image named '' would be looked for in the archives.
  EXPECT_EQ(collection->tiles[3].image, nullptr);
  EXPECT_EQ(qv::findResource("Image", ""), nullptr);
}

TEST(Tileset, CutsAndCountsTheFileCannotHoldAreRefused) {
  const std::string single = qvtest::hexBytes(singleHex), collection = qvtest::hexBytes(collectionHex);
  for (size_t length = 0; length < single.size(); ++length)
    EXPECT_EQ(read(qvtest::toHex(single.substr(0, length))), nullptr) << length;
  for (size_t length = 0; length < collection.size(); ++length)
    EXPECT_EQ(read(qvtest::toHex(collection.substr(0, length))), nullptr) << length;
  EXPECT_EQ(read("04 ffffff7f 0000 0000"), nullptr);  // two billion tiles in 12 bytes
}

}  // namespace
