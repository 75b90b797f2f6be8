/*
 * Converts a map between its file block and the single allocation it is used from. readMap takes
 * the counts from the front, checks them against the bytes left, sizes one allocation for all the
 * arrays and has MapReader fill it in file order. Names become resources in a second pass, once
 * the whole block has been accepted. writeMapBlock goes the other way: it gathers type bytes and
 * strings into a blob, checks the counts, then emits the sections. The sections carry no tags, so
 * both halves must keep the same order and field widths.
 */
#include "maps/map_file.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "resources/resource_loading.h"
#include "text/font_kind.h"

namespace qv {
namespace {

// The smallest number of file bytes each counted item takes: counts a block cannot hold
// are refused before anything is allocated for them.
constexpr uint64_t minLayerBytes = 4 + 4 + 4 + 2 + 2 + 2 + 4 + 8;
// Name, class, x, y, shape count and property count: 20 bytes. Width and height are left out
// because they are stored only when the object has shapes.
constexpr uint64_t minObjectBytes = 4 + 4 + 4 + 4 + 2 + 2;
constexpr uint64_t minImageBytes = 4 + 4 + 2;
// Only the kind byte is certain, since a circle stores no coordinate count. Coordinates are
// counted separately.
constexpr uint64_t minShapeBytes = 1;
constexpr uint64_t minRefBytes = 4 + 4;
constexpr uint64_t minTilesetBytes = 4 + 1;
// Covers the 13 bytes before the cells, which readMap adds separately.
constexpr uint64_t minGridBytes = 2 + 2 + 4 + 4 + 1;
constexpr uint64_t minPropertyBytes = 4 + 1;  // a name offset and the smallest value

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16. Each array in the arena then
// starts on an 8-byte boundary.
constexpr uint64_t align8(uint64_t size) { return (size + 7) & ~uint64_t(7); }

// Carves the one allocation into the header and its arrays.
class Arena {
 public:
  // First pass: only adds up sizes. Each reserve needs a take with the same type and count after
  // allocate, or the arrays run past the memory or leave part of it unused.
  template <class T>
  void reserve(uint64_t count) {
    size_ += align8(sizeof(T) * count);
  }
  bool allocate() {
    memory_ = new (std::nothrow) uint8_t[size_];
    cursor_ = 0;
    return memory_ != nullptr;
  }
  // Second pass: constructs count elements at the cursor and moves past them. freeMap releases raw
  // bytes and runs no destructors, so a type placed here must not own anything.
  template <class T>
  T* take(uint64_t count) {
    T* first = reinterpret_cast<T*>(memory_ + cursor_);
    for (uint64_t i = 0; i < count; ++i) new (first + i) T();
    cursor_ += align8(sizeof(T) * count);
    return first;
  }
  uint8_t* memory() const { return memory_; }

 private:
  uint64_t size_ = 0, cursor_ = 0;
  uint8_t* memory_ = nullptr;
};

// Array sizes as the file states them. blob is in bytes, and slots counts a name slot and a value
// slot for each property.
struct Counts {
  uint16_t layers, images, tilesets, grids, refs;
  uint32_t objects, shapes, blob, cells, coordinates, slots;
};

// Fills the carved arrays in read, then resolves names in link. The order matters: link uses names
// that read has collected. The reader keeps references to the stream, map and counts, so all three
// must outlive it.
class MapReader {
 public:
  MapReader(BinaryStream& in, TileMap& map, const Counts& counts) : in_(in), map_(map), counts_(counts) {}

  // Returns false at the first bad count or offset and leaves the map partly filled, for the
  // caller to free. The loops also test ok_, because string and readProperties report failure
  // through that flag and not through a return value.
  bool read() {
    map_.tileWidth = uint16_t(in_.readInt16());
    map_.tileHeight = uint16_t(in_.readInt16());
    map_.renderOrderX = readBit(in_);
    map_.renderOrderY = readBit(in_);
    map_.width = uint32_t(in_.readInt32());
    map_.height = uint32_t(in_.readInt32());

    // The map exposes its blob as const, but the bytes lie in the arena's writable memory and have
    // to be filled here, before any offset is resolved against them.
    char* blob = const_cast<char*>(map_.blob);
    if (in_.stream->read(blob, counts_.blob) != counts_.blob) {
      logError("OOM");
      return false;
    }
    blob[counts_.blob] = 0;  // every offset up to the size reads a terminated string

    // The coordinates of every shape come before the shapes themselves. Each takes 4 bytes in the
    // file and is widened to a double.
    for (uint32_t i = 0; i < counts_.coordinates; ++i) map_.coordinates[i] = in_.readFloat();
    map_.className = string();
    readProperties(map_.properties);

    for (uint32_t i = 0; i < counts_.shapes && ok_; ++i) {
      MapShape& shape = map_.shapes[i];
      shape.kind = in_.readByte();
      // A circle always has three numbers, so the file leaves its count out; reading one here
      // would shift everything after it.
      shape.count = shape.kind == MAP_SHAPE_CIRCLE ? 3 : uint16_t(in_.readInt16());
      // Shapes take consecutive runs of the shared coordinates: a circle followed by a polygon of
      // 8 numbers get 0 to 2 and 3 to 10. The sum is 64-bit so that it cannot wrap past the check.
      if (uint64_t(coordinateCursor_) + shape.count > counts_.coordinates) return false;
      shape.coordinates = map_.coordinates + coordinateCursor_;
      coordinateCursor_ += shape.count;
    }

    // A layer stores only how many items it has; where they start is the running total of the
    // layers before it. If the first layer has 5 objects, the second has firstObject 5.
    uint64_t objectCursor = 0, imageCursor = 0, shapeCursor = 0;
    for (uint16_t i = 0; i < counts_.layers && ok_; ++i) {
      MapLayer& layer = map_.layers[i];
      layer.name = string();
      layer.className = string();
      layer.objectCount = uint32_t(in_.readInt32());
      layer.imageCount = uint16_t(in_.readInt16());
      readProperties(layer.properties);
      layer.spare = uint16_t(in_.readInt16());
      layer.shapeCount = uint32_t(in_.readInt32());
      layer.extra[0] = in_.readFloat();
      layer.extra[1] = in_.readFloat();
      layer.firstObject = uint32_t(objectCursor);
      layer.firstImage = uint16_t(imageCursor);
      layer.firstShape = uint32_t(shapeCursor);
      objectCursor += layer.objectCount;
      imageCursor += layer.imageCount;
      shapeCursor += layer.shapeCount;
      // Checked after every layer, so no layer that is kept refers to items beyond the arrays. The
      // 64-bit totals cannot wrap even with 32767 layers of the largest counts.
      if (objectCursor > counts_.objects || imageCursor > counts_.images || shapeCursor > counts_.shapes) return false;
    }

    for (uint32_t i = 0; i < counts_.objects && ok_; ++i) {
      MapObject& object = map_.objects[i];
      object.name = string();
      object.className = string();
      object.x = in_.readFloat();
      object.y = in_.readFloat();
      object.shapeCount = uint16_t(in_.readInt16());
      if (object.shapeCount != 0) {
        object.width = in_.readFloat();
        object.height = in_.readFloat();
      }
      readProperties(object.properties);
      // The cursor carries on from the layers' total, because the shape array holds all layer
      // shapes first and object shapes after them. With 4 layer shapes, the first object starts at
      // 4.
      object.firstShape = uint32_t(shapeCursor);
      shapeCursor += object.shapeCount;
      if (shapeCursor > counts_.shapes) return false;
    }

    for (uint16_t i = 0; i < counts_.images && ok_; ++i) {
      MapImage& image = map_.images[i];
      image.x = in_.readFloat();
      image.y = in_.readFloat();
      image.grid = uint16_t(in_.readInt16());
      // One entry per image, null for a grid image, so that link can use the image's own index.
      imageNames_.push_back(image.grid == namedImageGrid ? string() : nullptr);
    }

    for (uint16_t i = 0; i < counts_.refs && ok_; ++i) {
      const char* kind = string();
      const char* name = string();
      refNames_.push_back({kind, name});
    }
    // The flags follow all the name pairs and do not sit beside them, as writeMapBlock emits them.
    for (uint16_t i = 0; i < counts_.refs && ok_; ++i) map_.refs[i].dependency = readBit(in_);

    // Only last ids are stored; each tileset begins right after the one before. Last ids 100 and
    // 150 give the ranges 1 to 100 and 101 to 150. Id 0 falls before the first range.
    uint32_t nextFirst = 1;
    for (uint16_t i = 0; i < counts_.tilesets && ok_; ++i) {
      MapTilesetEntry& entry = map_.tilesets[i];
      entry.firstId = nextFirst;
      entry.lastId = uint32_t(in_.readInt32());
      nextFirst = entry.lastId + 1;
      // This name lies in the stream and not in the blob, so a copy is kept until link needs it.
      tilesetNames_.push_back(readPackedString(in_));
      if (in_.stream->atEnd()) return false;
    }

    uint64_t cellCursor = 0;
    for (uint16_t i = 0; i < counts_.grids && ok_; ++i) {
      TileGrid& grid = map_.grids[i];
      grid.columns = uint16_t(in_.readInt16());
      grid.rows = uint16_t(in_.readInt16());
      grid.chunkWidth = uint32_t(in_.readInt32());
      grid.chunkHeight = uint32_t(in_.readInt32());
      const uint8_t width = in_.readByte();
      const uint64_t cells = uint64_t(grid.columns) * grid.rows;
      // The grids share one cell array, one after the other. The check comes before the loop
      // because columns and rows are the file's own values and may ask for more cells than were
      // reserved.
      if (cellCursor + cells > counts_.cells) return false;
      TileId* out = map_.cells + cellCursor;
      grid.cells = out;
      cellCursor += cells;
      for (uint64_t c = 0; c < cells; ++c) out[c] = readCell(width);
      if (in_.stream->atEnd()) return false;
    }
    // The last test catches a block that ran out in a section without its own end check, such as
    // the images or refs.
    return ok_ && !in_.stream->atEnd();
  }

  // Finds or creates what the map names; links it when there is a resource.
  void link(Resource* resource) {
    auto soft = [resource](Resource* dependency) {
      if (resource != nullptr) addDependency(resource, dependency);
    };
    // An empty class name means no script, so no resource is created for it.
    auto classScript = [&](const char* name) {
      if (*name) soft(findOrCreateResource("Script", name));
    };
    classScript(map_.className);
    for (uint16_t i = 0; i < map_.layerCount; ++i) classScript(map_.layers[i].className);
    for (uint32_t i = 0; i < map_.objectCount; ++i) classScript(map_.objects[i].className);

    std::string chunkBase;
    bool renderChunks = true;
    if (resource != nullptr) {
      // Drops the settings part of the map's own name, which starts at the first brace. A name
      // without a brace is kept whole.
      chunkBase = resource->canonicalName.substr(0, resource->canonicalName.find('{'));
      // Chunks are on unless the setting is present with a text other than "true".
      renderChunks = !resource->settings.isMember("renderChunks") ||
                     settingText(resource->settings, "renderChunks") == "true";
    }
    for (uint16_t i = 0; i < map_.imageCount; ++i) {
      MapImage& image = map_.images[i];
      if (image.grid == namedImageGrid) {
        image.image = findOrCreateResource("Image", imageNames_[i]);
      } else if (renderChunks && resource != nullptr) {
        // Grid 3 of a map called town asks for town{"chunk":"3"}. Without a resource there is no
        // base name, so grid images are not looked up.
        image.image = findOrCreateResource("Image", chunkBase + "{\"chunk\":\"" + std::to_string(image.grid) + "\"}");
      }
      if (image.image != nullptr) soft(image.image);
    }
    // Every ref is resolved, and only those flagged as dependencies are linked afterwards.
    // Resource properties point at these entries, so they see the resource without a pass of their
    // own.
    for (uint16_t i = 0; i < map_.refCount; ++i) map_.refs[i].resource = findOrCreateResource(refNames_[i].first, refNames_[i].second);
    for (uint16_t i = 0; i < map_.refCount; ++i)
      if (map_.refs[i].dependency) soft(map_.refs[i].resource);
    for (uint16_t i = 0; i < map_.tilesetCount; ++i) {
      map_.tilesets[i].tileset = findOrCreateResource("Tileset", tilesetNames_[i]);
      // Tilesets are the one hard dependency; scripts, images and refs go through addDependency.
      if (resource != nullptr) addHardDependency(resource, map_.tilesets[i].tileset);
    }
  }

 private:
  // A string at a blob offset; an offset outside the blob fails the file.
  const char* string() {
    const int32_t offset = in_.readInt32();
    // An offset equal to the blob size is allowed, since it lands on the added terminator and
    // reads as an empty string. On failure the caller still gets a valid empty string, never null.
    if (offset < 0 || uint32_t(offset) > counts_.blob) {
      ok_ = false;
      return "";
    }
    return map_.blob + offset;
  }

  // A list is a count, the blob offset of one type byte per property, then each name offset
  // followed by its value. An empty list ends after the count.
  void readProperties(MapPropertyList& list) {
    list.count = uint16_t(in_.readInt16());
    if (list.count == 0 || !ok_) return;
    const int32_t typesOffset = in_.readInt32();
    // Both ranges are checked before any pointer is formed: the type bytes must lie in the blob,
    // and two slots per property must remain in the shared array.
    if (typesOffset < 0 || uint64_t(typesOffset) + list.count > counts_.blob ||
        slotCursor_ + 2 * uint64_t(list.count) > counts_.slots) {
      ok_ = false;
      list.count = 0;
      return;
    }
    list.types = reinterpret_cast<const uint8_t*>(map_.blob + typesOffset);
    MapPropertySlot* names = map_.slots + slotCursor_;
    // Names fill the first half of the run and values the second: 3 properties take 6 slots, names
    // in 0 to 2 and values in 3 to 5.
    MapPropertySlot* values = names + list.count;
    slotCursor_ += 2 * uint64_t(list.count);
    list.names = names;
    list.values = values;
    for (uint16_t i = 0; i < list.count && ok_; ++i) {
      names[i].name = string();
      MapPropertySlot& value = values[i];
      switch (list.types[i]) {
        case MAP_PROPERTY_FLOAT: value.number = in_.readFloat(); break;
        case MAP_PROPERTY_BOOL: value.boolean = readBit(in_); break;
        case MAP_PROPERTY_STRING: value.string = string(); break;
        case MAP_PROPERTY_COLOUR:
          for (uint8_t& channel : value.colour) channel = in_.readByte();
          break;
        case MAP_PROPERTY_RESOURCE: {
          const int16_t index = in_.readInt16();
          if (index < 0 || uint16_t(index) >= counts_.refs) {
            ok_ = false;
            break;
          }
          // The refs have not been read yet, but their array is already in place, so the address
          // is final. Only the index has to be checked here.
          value.ref = map_.refs + index;
          break;
        }
        default: value.integer = in_.readInt32(); break;
      }
    }
    if (in_.stream->atEnd()) ok_ = false;
  }

  // Width 2 is sign-extended: the bytes FF FF become -1 before the conversion to TileId. Width 3
  // puts the most significant byte first, so 01 02 03 gives 0x010203. Any width other than 1, 2 or
  // 3 reads four bytes.
  TileId readCell(uint8_t width) {
    switch (width) {
      case 1: return in_.readByte();
      case 2: return TileId(int32_t(in_.readInt16()));
      case 3: {
        uint8_t bytes[3];
        for (uint8_t& byte : bytes) byte = in_.readByte();
        return TileId(bytes[0]) << 16 | TileId(bytes[1]) << 8 | bytes[2];
      }
      default: return TileId(in_.readInt32());
    }
  }

  BinaryStream& in_;
  TileMap& map_;
  const Counts& counts_;
  // Once false it stays false, and read then refuses the block.
  bool ok_ = true;
  uint64_t slotCursor_ = 0;
  uint32_t coordinateCursor_ = 0;
  std::vector<const char*> imageNames_;
  // Kind and name of each ref, in ref order. The pointers lead into the map's blob, so they last
  // only as long as the map.
  std::vector<std::pair<const char*, const char*>> refNames_;
  std::vector<std::string> tilesetNames_;
};

// These counts are signed 16-bit values in the file. A stored -1 arrives as 65535 and is refused
// here.
bool countFits(uint16_t count) { return count <= 32767; }

}  // namespace

// Nothing is allocated until the counts have passed both the 32767 limit and the comparison with
// the bytes left, and no resource is touched until read has succeeded. A refused block therefore
// leaves no resources behind.
TileMap* readMap(BinaryStream& in, Resource* resource) {
  Counts counts{};
  counts.layers = uint16_t(in.readInt16());
  counts.objects = uint32_t(in.readInt32());
  counts.images = uint16_t(in.readInt16());
  counts.shapes = uint32_t(in.readInt32());
  counts.tilesets = uint16_t(in.readInt16());
  counts.grids = uint16_t(in.readInt16());
  counts.blob = uint32_t(in.readInt32());
  counts.cells = uint32_t(in.readInt32());
  counts.coordinates = uint32_t(in.readInt32());
  counts.refs = uint16_t(in.readInt16());
  counts.slots = uint32_t(in.readInt32());
  if (in.stream->atEnd()) return nullptr;
  if (!countFits(counts.layers) || !countFits(counts.images) || !countFits(counts.tilesets) ||
      !countFits(counts.grids) || !countFits(counts.refs))
    return nullptr;
  const int64_t left = streamLength(*in.stream) - in.stream->tell();
  // The least the rest of the block can take, with cells at one byte each, their narrowest width.
  // A block passing this may still turn out too short, which the reader finds later. The 64-bit
  // products cannot overflow: the largest is 20 times a 32-bit count.
  const uint64_t needed = uint64_t(counts.blob) + 4 * uint64_t(counts.coordinates) + counts.cells +
                          minLayerBytes * counts.layers + minObjectBytes * counts.objects +
                          minImageBytes * counts.images + minShapeBytes * counts.shapes +
                          minRefBytes * counts.refs + minTilesetBytes * counts.tilesets +
                          minGridBytes * counts.grids + minPropertyBytes * (counts.slots / 2);
  if (left < 0 || needed > uint64_t(left)) return nullptr;

  // The arena has no destructor, so its memory belongs to the map from here on. A new array needs
  // both a reserve below and a matching take.
  Arena arena;
  arena.reserve<TileMap>(1);
  arena.reserve<MapLayer>(counts.layers);
  arena.reserve<MapObject>(counts.objects);
  arena.reserve<MapImage>(counts.images);
  arena.reserve<MapShape>(counts.shapes);
  arena.reserve<MapTilesetEntry>(counts.tilesets);
  arena.reserve<TileGrid>(counts.grids);
  arena.reserve<char>(uint64_t(counts.blob) + 1);
  arena.reserve<TileId>(counts.cells);
  arena.reserve<double>(counts.coordinates);
  arena.reserve<MapResourceRef>(counts.refs);
  arena.reserve<MapPropertySlot>(counts.slots);
  if (!arena.allocate()) {
    logError("OOM");
    return nullptr;
  }
  // Must be taken first: the map's address is then the start of the allocation, which is the
  // address freeMap hands to delete.
  TileMap* map = arena.take<TileMap>(1);
  map->layers = arena.take<MapLayer>(counts.layers);
  map->objects = arena.take<MapObject>(counts.objects);
  map->images = arena.take<MapImage>(counts.images);
  map->shapes = arena.take<MapShape>(counts.shapes);
  map->tilesets = arena.take<MapTilesetEntry>(counts.tilesets);
  map->grids = arena.take<TileGrid>(counts.grids);
  map->blob = arena.take<char>(uint64_t(counts.blob) + 1);
  map->blobSize = counts.blob;
  map->cells = arena.take<TileId>(counts.cells);
  map->coordinates = arena.take<double>(counts.coordinates);
  map->refs = arena.take<MapResourceRef>(counts.refs);
  map->slots = arena.take<MapPropertySlot>(counts.slots);
  map->layerCount = counts.layers;
  map->objectCount = counts.objects;
  map->imageCount = counts.images;
  map->shapeCount = counts.shapes;
  map->tilesetCount = counts.tilesets;
  map->gridCount = counts.grids;
  map->refCount = counts.refs;

  MapReader reader(in, *map, counts);
  if (!reader.read()) {
    freeMap(map);
    return nullptr;
  }
  reader.link(resource);
  return map;
}

void freeMap(void* map) { delete[] static_cast<uint8_t*>(map); }

// The writer.

namespace {

// Collects the blob and stores each distinct string once. In a new builder "Door" goes to offset 1
// and "Key" to 6; asking for "Door" again returns 1.
class BlobBuilder {
 public:
  BlobBuilder() { bytes_.push_back('\0'); }  // offset 0 is the empty string
  int32_t string(const std::string& text) {
    if (text.empty()) return 0;
    auto found = offsets_.find(text);
    if (found != offsets_.end()) return found->second;
    const int32_t offset = int32_t(bytes_.size());
    bytes_ += text;
    bytes_.push_back('\0');
    offsets_[text] = offset;
    return offset;
  }
  // Appends bytes without a terminator and without remembering them, so equal type lists are
  // stored again. The reader takes their length from the property count.
  int32_t raw(const std::string& bytes) {
    const int32_t offset = int32_t(bytes_.size());
    bytes_ += bytes;
    return offset;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::map<std::string, int32_t> offsets_;
};

struct MapWriter {
  const MapSource& map;
  BlobBuilder blob;
  BinaryStream out{new MemoryWriter};
  uint32_t slots = 0;

  explicit MapWriter(const MapSource& source) : map(source) {}

  // Writes a property list; every string is in the blob already.
  void properties(const MapSourceProperties& list, std::vector<int32_t>& typeOffsets, size_t& next) {
    out.writeInt16(int16_t(list.size()));
    if (list.empty()) return;
    slots += 2 * uint32_t(list.size());
    // Each non-empty list uses up one offset, so lists must be written in exactly the order
    // addTypes visited them, or a list would be read with another's types.
    out.writeInt32(typeOffsets[next++]);
    for (const MapSourceProperty& property : list) {
      out.writeInt32(blob.string(property.name));
      switch (property.type) {
        case MAP_PROPERTY_FLOAT: out.writeFloat(float(property.number)); break;
        case MAP_PROPERTY_BOOL: writeBit(out, property.boolean); break;
        case MAP_PROPERTY_STRING: out.writeInt32(blob.string(property.text)); break;
        case MAP_PROPERTY_COLOUR:
          for (uint8_t channel : property.colour) out.writeByte(channel);
          break;
        case MAP_PROPERTY_RESOURCE: out.writeInt16(int16_t(property.ref)); break;
        default: out.writeInt32(property.integer); break;
      }
    }
  }
};

}  // namespace

// Works in three passes: collect the blob and check the counts, write the counts and blob, then
// write the sections. The blob must be complete before its size is written; later calls to
// blob.string only look up offsets. result is assigned only on success.
bool writeMapBlock(const MapSource& map, std::string& result) {
  MapWriter writer(map);
  BlobBuilder& blob = writer.blob;

  // Type bytes first, in the order the lists are written, then every other string.
  std::vector<int32_t> typeOffsets;
  auto addTypes = [&](const MapSourceProperties& list) {
    if (list.empty()) return;
    std::string types;
    for (const MapSourceProperty& property : list) types += char(property.type);
    typeOffsets.push_back(blob.raw(types));
  };
  // Map, then all layers, then all objects: the order in which the property lists are written
  // below.
  addTypes(map.properties);
  for (const MapSourceLayer& layer : map.layers) addTypes(layer.properties);
  for (const MapSourceLayer& layer : map.layers)
    for (const MapSourceObject& object : layer.objects) addTypes(object.properties);

  uint64_t objects = 0, images = 0, shapes = 0, cells = 0, coordinates = 0, slots = 0;
  auto countShapes = [&](const std::vector<MapSourceShape>& list) {
    shapes += list.size();
    for (const MapSourceShape& shape : list) {
      // A circle's count is not written, so any other number of coordinates would put the reader
      // out of step.
      if (shape.kind == MAP_SHAPE_CIRCLE && shape.coordinates.size() != 3) return false;
      if (shape.coordinates.size() > 65535) return false;
      coordinates += shape.coordinates.size();
    }
    return true;
  };
  slots += 2 * map.properties.size();
  for (const MapSourceLayer& layer : map.layers) {
    objects += layer.objects.size();
    images += layer.images.size();
    slots += 2 * layer.properties.size();
    if (!countShapes(layer.shapes)) return false;
    for (const MapSourceObject& object : layer.objects) {
      slots += 2 * object.properties.size();
      if (object.shapes.size() > 65535 || !countShapes(object.shapes)) return false;
    }
  }
  for (const MapSourceGrid& grid : map.grids) {
    // The cell count is not stored per grid; the reader derives it from columns times rows, so the
    // two must agree.
    if (grid.cells.size() != size_t(grid.columns) * grid.rows) return false;
    cells += grid.cells.size();
  }
  if (map.layers.size() > 32767 || images > 32767 || map.tilesets.size() > 32767 || map.grids.size() > 32767 ||
      map.refs.size() > 32767 || objects > UINT32_MAX || shapes > UINT32_MAX || slots > UINT32_MAX)
    return false;

  // Strings, in any order: offsets are looked up again while writing.
  auto names = [&](const MapSourceProperties& list) {
    for (const MapSourceProperty& property : list) {
      blob.string(property.name);
      if (property.type == MAP_PROPERTY_STRING) blob.string(property.text);
    }
  };
  blob.string(map.className);
  names(map.properties);
  for (const MapSourceLayer& layer : map.layers) {
    blob.string(layer.name);
    blob.string(layer.className);
    names(layer.properties);
    for (const MapSourceObject& object : layer.objects) {
      blob.string(object.name);
      blob.string(object.className);
      names(object.properties);
    }
    // Only named images carry a string; a grid image is identified by its index alone.
    for (const MapSourceImage& image : layer.images)
      if (image.grid == namedImageGrid) blob.string(image.name);
  }
  for (const MapSourceRef& ref : map.refs) {
    blob.string(ref.kind);
    blob.string(ref.name);
  }

  BinaryStream& out = writer.out;
  out.writeInt16(int16_t(map.layers.size()));
  out.writeInt32(int32_t(objects));
  out.writeInt16(int16_t(images));
  out.writeInt32(int32_t(shapes));
  out.writeInt16(int16_t(map.tilesets.size()));
  out.writeInt16(int16_t(map.grids.size()));
  out.writeInt32(int32_t(blob.bytes().size()));
  out.writeInt32(int32_t(cells));
  out.writeInt32(int32_t(coordinates));
  out.writeInt16(int16_t(map.refs.size()));
  out.writeInt32(int32_t(slots));
  out.writeInt16(int16_t(map.tileWidth));
  out.writeInt16(int16_t(map.tileHeight));
  writeBit(out, map.renderOrderX);
  writeBit(out, map.renderOrderY);
  out.writeInt32(int32_t(map.width));
  out.writeInt32(int32_t(map.height));
  out.stream->write(blob.bytes().data(), blob.bytes().size());

  // Layer shapes first, then object shapes, as the reader's shape cursor expects. Coordinates and
  // shape headers are written by two separate walks, and sharing this one keeps them aligned.
  auto forEachShape = [&](auto&& visit) {
    for (const MapSourceLayer& layer : map.layers)
      for (const MapSourceShape& shape : layer.shapes) visit(shape);
    for (const MapSourceLayer& layer : map.layers)
      for (const MapSourceObject& object : layer.objects)
        for (const MapSourceShape& shape : object.shapes) visit(shape);
  };
  forEachShape([&](const MapSourceShape& shape) {
    for (float value : shape.coordinates) out.writeFloat(value);
  });
  out.writeInt32(blob.string(map.className));
  size_t nextTypes = 0;
  writer.properties(map.properties, typeOffsets, nextTypes);
  forEachShape([&](const MapSourceShape& shape) {
    out.writeByte(shape.kind);
    // Counts above 32767 go out as negative numbers, and the reader's cast to uint16_t restores
    // them.
    if (shape.kind != MAP_SHAPE_CIRCLE) out.writeInt16(int16_t(shape.coordinates.size()));
  });
  for (const MapSourceLayer& layer : map.layers) {
    out.writeInt32(blob.string(layer.name));
    out.writeInt32(blob.string(layer.className));
    out.writeInt32(int32_t(layer.objects.size()));
    out.writeInt16(int16_t(layer.images.size()));
    writer.properties(layer.properties, typeOffsets, nextTypes);
    out.writeInt16(int16_t(layer.spare));
    out.writeInt32(int32_t(layer.shapes.size()));
    out.writeFloat(layer.extra[0]);
    out.writeFloat(layer.extra[1]);
  }
  for (const MapSourceLayer& layer : map.layers) {
    for (const MapSourceObject& object : layer.objects) {
      out.writeInt32(blob.string(object.name));
      out.writeInt32(blob.string(object.className));
      out.writeFloat(object.x);
      out.writeFloat(object.y);
      out.writeInt16(int16_t(object.shapes.size()));
      if (!object.shapes.empty()) {
        out.writeFloat(object.width);
        out.writeFloat(object.height);
      }
      writer.properties(object.properties, typeOffsets, nextTypes);
    }
  }
  // Images form their own section after all the objects, still in layer order, so each layer's
  // image count is enough to find its run.
  for (const MapSourceLayer& layer : map.layers) {
    for (const MapSourceImage& image : layer.images) {
      out.writeFloat(image.x);
      out.writeFloat(image.y);
      out.writeInt16(int16_t(image.grid));
      if (image.grid == namedImageGrid) out.writeInt32(blob.string(image.name));
    }
  }
  for (const MapSourceRef& ref : map.refs) {
    out.writeInt32(blob.string(ref.kind));
    out.writeInt32(blob.string(ref.name));
  }
  for (const MapSourceRef& ref : map.refs) writeBit(out, ref.dependency);
  for (const MapSourceTileset& tileset : map.tilesets) {
    out.writeInt32(int32_t(tileset.lastId));
    writePackedString(out, tileset.name);
  }
  for (const MapSourceGrid& grid : map.grids) {
    out.writeInt16(int16_t(grid.columns));
    out.writeInt16(int16_t(grid.rows));
    out.writeInt32(int32_t(grid.chunkWidth));
    out.writeInt32(int32_t(grid.chunkHeight));
    out.writeByte(grid.cellWidth);
    for (TileId cell : grid.cells) {
      // Only the low bytes that fit are kept, so cellWidth must suit the largest id in the grid:
      // 300 at width 1 would be stored as 44.
      switch (grid.cellWidth) {
        case 1: out.writeByte(uint8_t(cell)); break;
        case 2: out.writeInt16(int16_t(uint16_t(cell))); break;
        case 3:
          out.writeByte(uint8_t(cell >> 16));
          out.writeByte(uint8_t(cell >> 8));
          out.writeByte(uint8_t(cell));
          break;
        default: out.writeInt32(int32_t(cell)); break;
      }
    }
  }
  result = static_cast<MemoryWriter*>(out.stream)->text();
  return true;
}

}  // namespace qv
