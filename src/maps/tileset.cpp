/*
 * Converts tilesets between their binary block and memory. The collection bit picks one of two
 * layouts: a single image cut into a grid, or a list of tiles that each name an image and a
 * rectangle in it. The reader and the writer go through the fields in the same order, so a change
 * to one needs the same change in the other.
 */
#include "maps/tileset.h"

#include <memory>
#include <new>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "resources/resource_loading.h"

namespace qv {

// Returns an object the caller owns and releases with freeTileset, or null when the block ends
// early or memory runs out; the unique_ptr frees a half-read tileset on those early returns.
TilesetData* readTileset(BinaryStream& in, Resource* resource, ImageSizeQuery imageSize) {
  Stream& stream = *in.stream;
  const bool flag1 = readBit(in), flag2 = readBit(in), collection = readBit(in);
  uint32_t tileCount = 0;
  if (collection) {
    tileCount = uint32_t(in.readInt32());
    // Each tile takes at least a name byte and its left and right.
    const int64_t left = streamLength(stream) - stream.tell();
    // Tested before the resize below, so a damaged count cannot ask for a huge array: 100 tiles
    // with 899 bytes left are refused. The product is 64-bit because a large count times 9 would
    // wrap in 32.
    if (stream.atEnd() || left < 0 || uint64_t(tileCount) * 9 > uint64_t(left)) return nullptr;
  }
  std::unique_ptr<TilesetData> data(new (std::nothrow) TilesetData);
  if (!data) {
    logError("OOM");
    return nullptr;
  }
  data->collection = collection;
  data->headerFlags[0] = flag1;
  data->headerFlags[1] = flag2;
  data->tileCount = tileCount;
  data->spare[0] = uint16_t(in.readInt16());
  data->spare[1] = uint16_t(in.readInt16());
  auto image = [&](const std::string& name) {
    Resource* record = findOrCreateResource("Image", name);
    if (resource != nullptr) addHardDependency(resource, record);
    return record;
  };
  if (!collection) {
    const std::string name = readPackedString(in);
    if (stream.atEnd()) return nullptr;
    TilesetTile tile;
    data->tileWidth = uint16_t(in.readInt16());
    data->tileHeight = uint16_t(in.readInt16());
    data->columns = uint32_t(in.readInt32());
    data->rows = uint32_t(in.readInt32());
    data->spacing = uint16_t(in.readInt16());
    data->margin = uint16_t(in.readInt16());
    if (stream.atEnd()) return nullptr;
    // The one tile only carries the image; the grid fields say where each tile lies in it.
    tile.image = image(name);
    data->tiles.push_back(tile);
    return data.release();
  }
  data->tiles.resize(tileCount);
  for (TilesetTile& tile : data->tiles) {
    const std::string name = readPackedString(in);
    const uint32_t left = uint32_t(in.readInt32()), right = uint32_t(in.readInt32());
    if (stream.atEnd()) return nullptr;
    // A tile deleted from a collection leaves its id as a gap, written with no image
    // name: it draws nothing and names no Image to look for.
    if (name.empty()) {
      // Top and bottom still follow, 4 bytes each, and must be passed to reach the next name. The
      // empty entry stays in the vector, so later tiles keep their indexes.
      stream.skip(8);
      if (stream.atEnd()) return nullptr;
      continue;
    }
    tile.image = image(name);
    tile.x1 = float(left);
    tile.x2 = float(right);
    double width = 0, height = 0;
    if (imageSize != nullptr && imageSize(tile.image, width, height)) {
      const uint32_t top = uint32_t(in.readInt32()), bottom = uint32_t(in.readInt32());
      // The file measures down from the image's top, the rectangle up from its bottom: in an image
      // 64 high, top 0 and bottom 16 become y2 = 64 and y1 = 48.
      tile.y2 = float(height - top);
      tile.y1 = float(height - bottom);
      tile.wholeImage = tile.x1 == 0 && tile.y1 == 0 && tile.x2 == float(width) && tile.y2 == float(height);
    } else {
      // Without the image's height the rows cannot be turned over, so they are skipped and y1 and
      // y2 stay at their defaults.
      stream.skip(8);
    }
    if (stream.atEnd()) return nullptr;
  }
  return data.release();
}

void freeTileset(void* data) { delete static_cast<TilesetData*>(data); }

std::string writeTilesetBlock(const TilesetSource& tileset) {
  auto* writer = new MemoryWriter;
  BinaryStream out(writer);
  writeBit(out, tileset.headerFlags[0]);
  writeBit(out, tileset.headerFlags[1]);
  writeBit(out, tileset.collection);
  // The count is the list's own length, so deleted tiles must stay in it as entries with an empty
  // image name.
  if (tileset.collection) out.writeInt32(int32_t(tileset.tiles.size()));
  out.writeInt16(int16_t(tileset.spare[0]));
  out.writeInt16(int16_t(tileset.spare[1]));
  if (!tileset.collection) {
    writePackedString(out, tileset.image);
    out.writeInt16(int16_t(tileset.tileWidth));
    out.writeInt16(int16_t(tileset.tileHeight));
    out.writeInt32(int32_t(tileset.columns));
    out.writeInt32(int32_t(tileset.rows));
    out.writeInt16(int16_t(tileset.spacing));
    out.writeInt16(int16_t(tileset.margin));
  } else {
    for (const TilesetSource::Tile& tile : tileset.tiles) {
      writePackedString(out, tile.image);
      out.writeInt32(int32_t(tile.left));
      out.writeInt32(int32_t(tile.right));
      // Top and bottom go out unflipped, after left and right, as the reader expects.
      out.writeInt32(int32_t(tile.top));
      out.writeInt32(int32_t(tile.bottom));
    }
  }
  return writer->text();
}

}  // namespace qv
