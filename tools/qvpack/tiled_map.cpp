/*
 * Turns one Tiled JSON map into the engine's map source, with its tilesets, tile grids, images,
 * objects and properties. The work has a fixed order: the map's size, which placing things needs
 * because the engine counts y from the bottom; the tilesets, against which tile ids are checked;
 * the numbering of objects, which properties refer to; then the layers, and last the map's own
 * properties. Groups are dissolved, their offset and visibility passed down to the layers inside.
 * Features that the result cannot carry are refused with their JSON path and often a way round
 * them.
 */
#include "tiled_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>

#include "pack_error.h"
#include "tiled_data.h"
#include "tiled_json.h"
#include "tiled_objects.h"
#include "tiled_outline.h"
#include "tiled_pieces.h"

namespace qvpack {
namespace {
namespace fs = std::filesystem;

// Tiled's flip flags beyond the two mirrors, which the engine's tile ids share with it
// (0x80000000 in x, 0x40000000 in y): the diagonal flip and the hexagonal 120-degree turn.
constexpr uint32_t tiledFlipD = 0x20000000, tiledTurn120 = 0x10000000;

using Point = OutlinePoint;

// What a tileset adds to the drawing of each of its tiles.
struct TilesetPlacement {
  // Both ids belong to the range. lastId can lie beyond the last real tile when the next tileset
  // starts later.
  uint32_t firstId = 0, lastId = 0;
  long long offsetX = 0, offsetY = 0;  // Tiled's tileoffset, y down
  // The size its tiles draw at: one for an image's grid, else one per collection tile.
  std::vector<std::pair<uint32_t, uint32_t>> tileSizes;
};

// A group's settings that reach the layers inside it.
struct LayerFrame {
  // The sum of the offsets of the enclosing groups, in Tiled's direction with y down.
  double x = 0, y = 0;
  bool hidden = false;
  std::string path = "layers";
};

// Holds the state of one conversion. Its pointers lead into the TiledMap that read builds, so they
// serve only while read runs, and the references lead to the caller's objects, which must outlive
// the reader. The lambdas capture `this`, so a copied or moved reader would still call back into
// the old one.
class TiledReader {
 public:
  TiledReader(const KindInput& input, std::string sourceName, const TiledFiles& files,
              const std::set<std::string>* images)
      : input_(input), source_(std::move(sourceName)), files_(files), images_(images),
        json_([this](const std::string& where, const std::string& message) { fail(where, message); }),
        objectReading_{json_, 0,
                       [this](const std::string& relative) {
                         const std::string file = besideMap(relative);
                         return std::make_pair(file, parse(file, files_(file)));
                       },
                       [this](const Json::Value& parent, const std::string& where) { return properties(parent, where); },
                       [this](const std::string& className, const std::string& where) { classed(className, where); },
                       [this](const std::string& where, const std::string& message) {
                         warnings_->push_back(where + ": " + message);
                       }} {}

  TiledMap read(const std::string& text) {
    const Json::Value root = parse(source_, text);
    if (json_.text(root, "orientation", "", "orthogonal") != "orthogonal")
      fail("orientation", "only orthogonal maps are supported");
    if (json_.flag(root, "infinite", "", false)) fail("infinite", "infinite maps are not supported");
    TiledMap out;
    qv::MapSource& map = out.map;
    // classed, properties and the layer readers write through these pointers, so they are set
    // ahead of the first such call.
    map_ = &map;
    refPlaces_ = &out.refPlaces;
    classes_ = &out.classes;
    warnings_ = &out.warnings;
    // The bounds given to integer make the casts exact, as 65535 is the largest uint16_t. A tile
    // needs at least one pixel, while the map itself may have no columns or rows.
    map.tileWidth = uint16_t(json_.integer(root, "tilewidth", 1, 65535, ""));
    map.tileHeight = uint16_t(json_.integer(root, "tileheight", 1, 65535, ""));
    map.width = uint32_t(json_.integer(root, "width", 0, 65535, ""));
    map.height = uint32_t(json_.integer(root, "height", 0, 65535, ""));
    // Layers and objects are placed by this height, so it is set before they are read.
    heightPixels_ = double(map.height) * map.tileHeight;
    objectReading_.mapHeight = heightPixels_;
    const std::string order = json_.text(root, "renderorder", "", "right-down");
    // Tiled's name gives the horizontal direction and then the vertical one; renderOrderY is true
    // for upward.
    if (order == "right-down") map.renderOrderX = true, map.renderOrderY = false;
    else if (order == "right-up") map.renderOrderX = true, map.renderOrderY = true;
    else if (order == "left-down") map.renderOrderX = false, map.renderOrderY = false;
    else if (order == "left-up") map.renderOrderX = false, map.renderOrderY = true;
    else fail("renderorder", "unknown render order '" + order + "'");
    map.className = json_.text(root, "class", "");
    classed(map.className, "class");

    // Tile layers check their cells against lastId_ and look up sizes in placements_, both filled
    // here.
    readTilesets(json_.list(root, "tilesets", ""), out);
    // Object ids first, so object properties can name objects of later layers.
    uint32_t index = 0;
    collectObjectIds(json_.list(root, "layers", ""), "layers", index);
    readLayers(json_.list(root, "layers", ""), LayerFrame());
    // Read after the layers, so resources named first by the map itself get their refs behind
    // those of the layers.
    map.properties = properties(root, "");
    return out;
  }

 private:
  // Puts the map file's name in front of the JSON path. It throws, so the code after a failed
  // check can rely on the condition tested.
  [[noreturn]] void fail(const std::string& where, const std::string& message) const {
    refuse(input_.descriptionFile, source_ + ": " + where, message);
  }

  // A class names the Script whose blobs the map's, the layer's or the object's become.
  void classed(const std::string& className, const std::string& where) {
    if (!className.empty()) classes_->push_back({className, where});
  }

  Json::Value parse(const std::string& name, const std::string& text) const {
    Json::CharReaderBuilder builder;
    // Without this a key given twice would pass, with one of its values lost silently.
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject())
      refuse(input_.descriptionFile, name, "not a Tiled JSON file");
    return value;
  }

  // A file named inside the map, as Tiled resolves it: beside the map.
  std::string besideMap(const std::string& relative) const {
    return (fs::path(source_).parent_path() / relative).lexically_normal().string();
  }

  // The name a path is packed under: its file name, which must be one of the game's images.
  std::string imageName(const std::string& path, const std::string& where) const {
    const std::string name = fs::path(path).filename().string();
    if (images_ != nullptr && images_->count(name) == 0)
      fail(where, "the image " + name + " is not one of the game's images: pack it with the Image kind");
    return name;
  }

  // Tiled's editor-only data goes; what would change the drawing is refused by name.
  void refuseIfPresent(const Json::Value& parent, const char* key, const std::string& where, const std::string& feature,
                       const std::string& instead) const {
    const Json::Value& value = parent[key];
    if (value.isNull() || (value.isArray() && value.empty()) || (value.isString() && value.asString().empty())) return;
    fail(TiledJson::path(where, key), feature + " cannot be carried: " + instead);
  }

  // Reads each entry, embedded or from a file of its own, sorts them by first id and then gives
  // each its range of ids. The entries of map_->tilesets, placements_ and out.tilesets are added
  // together and so keep the same order.
  void readTilesets(const Json::Value& list, TiledMap& out) {
    struct Read {
      uint32_t first, count;
      TiledTileset tileset;
      TilesetPlacement placement;
    };
    std::vector<Read> read;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const std::string where = TiledJson::item("tilesets", i);
      const Json::Value& entry = json_.object(list[i], where);
      Read one;
      // The upper limit leaves the top four bits free, where the two mirrors and the other flip
      // flags lie.
      one.first = uint32_t(json_.integer(entry, "firstgid", 1, 0x0FFFFFFF, where));
      // An external tileset's entry gives the first id and the file's name; the content of that
      // file then replaces `data`, and the checks below serve both forms.
      Json::Value data = entry;
      if (entry.isMember("source")) {
        const std::string relative = json_.text(entry, "source", where);
        if (fs::path(relative).extension() != ".tsj" && fs::path(relative).extension() != ".json")
          fail(where + ".source", "the tileset " + relative + " is not saved as JSON: export the map with its "
                                  "tilesets embedded (tiled --embed-tilesets --export-map json " +
                                  fs::path(source_).stem().string() + ".tmx " + fs::path(source_).filename().string() +
                                  "), or save the tileset as JSON (.tsj) beside the map");
        const std::string file = besideMap(relative);
        data = parse(file, files_(file));
        one.tileset.name = fs::path(relative).stem().string();
      } else {
        one.tileset.name = json_.text(data, "name", where);
        if (one.tileset.name.empty()) fail(where + ".name", "an embedded tileset needs a name");
      }
      one.count = uint32_t(json_.integer(data, "tilecount", 0, 0x0FFFFFFF, where));
      one.tileset.tileset = tilesetSource(data, where);
      if (data.isMember("tileoffset")) {
        const std::string at = where + ".tileoffset";
        const Json::Value& offset = json_.object(data["tileoffset"], at);
        one.placement.offsetX = json_.integer(offset, "x", -65535, 65535, at, false);
        one.placement.offsetY = json_.integer(offset, "y", -65535, 65535, at, false);
      }
      read.push_back(std::move(one));
    }
    // The ranges below are made from neighbours, so the order has to be by first id.
    std::sort(read.begin(), read.end(), [](const Read& a, const Read& b) { return a.first < b.first; });
    // With the first range starting at 1 and each one reaching up to the next, the ids from 1 to
    // lastId_ are covered without a hole, which placementOf relies on.
    if (!read.empty() && read.front().first != 1) fail("tilesets", "the first tileset's firstgid must be 1");
    for (size_t i = 0; i < read.size(); ++i) {
      if (i > 0 && read[i].first == read[i - 1].first) fail("tilesets", "two tilesets share a firstgid");
      // A tileset owns the ids up to the next one's first: the gap draws nothing. The last
      // one ends at its last tile: a collection's tiles keep their ids when one is
      // deleted, so its largest id, not its tile count, says where.
      const qv::TilesetSource& own = read[i].tileset.tileset;
      const uint64_t count = own.collection ? own.tiles.size() : read[i].count;
      // With first ids 1 and 101 the first range ends at 100, whatever its tile count. A last
      // tileset without tiles ends one below its own first id, so no id falls to it.
      const uint64_t last = i + 1 < read.size() ? read[i + 1].first - 1 : uint64_t(read[i].first) + count - 1;
      if (last > qv::tileIdMask) fail("tilesets", "tile ids past " + std::to_string(qv::tileIdMask));
      read[i].placement.firstId = read[i].first;
      read[i].placement.lastId = uint32_t(last);
      if (own.collection) {
        for (const qv::TilesetSource::Tile& tile : own.tiles)
          read[i].placement.tileSizes.push_back({tile.right - tile.left, tile.bottom - tile.top});
      } else {
        read[i].placement.tileSizes.push_back({own.tileWidth, own.tileHeight});
      }
      map_->tilesets.push_back({uint32_t(last), read[i].tileset.name});
      placements_.push_back(read[i].placement);
      // Moved last, because `own` refers to the same tileset.
      out.tilesets.push_back(std::move(read[i].tileset));
    }
    // 0 without tilesets, so a cell that names a tile is then refused.
    lastId_ = placements_.empty() ? 0 : placements_.back().lastId;
  }

  // A tileset with an image is a regular grid cut from it; one without is a collection, whose
  // tiles each name an image. `where` is the entry's path in the map, also when the data came from
  // a file of its own.
  qv::TilesetSource tilesetSource(const Json::Value& data, const std::string& where) {
    refuseIfPresent(data, "transparentcolor", where, "a transparent colour",
                    "make that colour transparent in the image itself (give it an alpha channel); when the image "
                    "has one already, clear the tileset's Transparent Color in Tiled");
    refuseIfPresent(data, "properties", where, "tileset properties", "keep them on the map, a layer or an object");
    if (json_.text(data, "tilerendersize", where, "tile") != "tile")
      fail(where + ".tilerendersize", "tiles scaled to the map's grid cannot be carried: use \"tile\"");
    // The results are dropped: the calls are there to refuse a wrong type or a negative size.
    json_.integer(data, "imagewidth", 0, 0x7FFFFFFF, where, false);
    json_.integer(data, "imageheight", 0, 0x7FFFFFFF, where, false);
    const Json::Value& tiles = json_.list(data, "tiles", where);
    for (Json::ArrayIndex i = 0; i < tiles.size(); ++i) {
      const std::string at = TiledJson::item(where + ".tiles", i);
      const Json::Value& tile = json_.object(tiles[i], at);
      refuseIfPresent(tile, "animation", at, "tile animations", "animate the tile from a script");
      refuseIfPresent(tile, "objectgroup", at, "per-tile collision shapes", "draw the shapes on an object layer");
      refuseIfPresent(tile, "properties", at, "tile properties", "keep them on the map, a layer or an object");
      refuseIfPresent(tile, "class", at, "tile classes", "give the class to an object");
      refuseIfPresent(tile, "type", at, "tile classes", "give the class to an object");
    }

    qv::TilesetSource tileset;
    if (data.isMember("image")) {
      tileset.image = imageName(json_.text(data, "image", where), where + ".image");
      tileset.tileWidth = uint16_t(json_.integer(data, "tilewidth", 1, 65535, where));
      tileset.tileHeight = uint16_t(json_.integer(data, "tileheight", 1, 65535, where));
      tileset.columns = uint32_t(json_.integer(data, "columns", 0, 0x0FFFFFFF, where));
      const uint32_t count = uint32_t(json_.integer(data, "tilecount", 0, 0x0FFFFFFF, where));
      // Rounded up, so a last row that is not full still counts: 10 tiles in 4 columns make 3
      // rows. The test keeps 0 columns away from the division.
      tileset.rows = tileset.columns ? (count + tileset.columns - 1) / tileset.columns : 0;
      tileset.spacing = uint16_t(json_.integer(data, "spacing", 0, 65535, where, false));
      tileset.margin = uint16_t(json_.integer(data, "margin", 0, 65535, where, false));
      return tileset;
    }
    tileset.collection = true;
    // A collection is indexed by tile id and not by position in the list: ids 0, 1 and 5 make six
    // entries, of which 2 to 4 stay as resize made them.
    uint32_t count = 0;
    for (Json::ArrayIndex i = 0; i < tiles.size(); ++i)
      count = std::max(count, uint32_t(json_.integer(tiles[i], "id", 0, 65535, TiledJson::item(where + ".tiles", i))) + 1);
    tileset.tiles.resize(count);
    for (Json::ArrayIndex i = 0; i < tiles.size(); ++i) {
      const std::string at = TiledJson::item(where + ".tiles", i);
      const Json::Value& tile = tiles[i];
      qv::TilesetSource::Tile& out = tileset.tiles[size_t(json_.integer(tile, "id", 0, 65535, at))];
      if (!tile.isMember("image")) fail(at, "a collection tile without image");
      out.image = imageName(json_.text(tile, "image", at), at + ".image");
      // The size of the tile's part of the image, or of the whole image when no part is given. The
      // fallback is read first, so a mistyped imagewidth is refused even when width is present.
      auto size = [&](const char* key, const char* whole) {
        return uint32_t(json_.integer(tile, key, 0, 0x7FFFFFFF, at, false,
                                      json_.integer(tile, whole, 0, 0x7FFFFFFF, at, false)));
      };
      out.left = uint32_t(json_.integer(tile, "x", 0, 0x7FFFFFFF, at, false));
      out.top = uint32_t(json_.integer(tile, "y", 0, 0x7FFFFFFF, at, false));
      // right and bottom lie just past the part: x 16 and width 32 give 16 to 48. readTilesets
      // gets the size back by subtracting.
      out.right = out.left + size("width", "imagewidth");
      out.bottom = out.top + size("height", "imageheight");
    }
    return tileset;
  }

  // Numbers the objects through the whole map, going into groups at the place where readLayers
  // does, so that a number is also the object's place in the order the layers are read. `index`
  // runs on through the recursion.
  void collectObjectIds(const Json::Value& layers, const std::string& path, uint32_t& index) {
    for (Json::ArrayIndex i = 0; i < layers.size(); ++i) {
      const std::string where = TiledJson::item(path, i);
      const Json::Value& layer = json_.object(layers[i], where);
      const std::string type = json_.text(layer, "type", where);
      if (type == "group") collectObjectIds(json_.list(layer, "layers", where), where + ".layers", index);
      if (type != "objectgroup") continue;
      const Json::Value& objects = json_.list(layer, "objects", where);
      for (Json::ArrayIndex k = 0; k < objects.size(); ++k) {
        const std::string at = TiledJson::item(where + ".objects", k);
        // An object without an id is filed under 0, which a property takes as unset, but it still
        // uses up a number so that those after it stay right.
        objectIndex_[json_.integer(json_.object(objects[k], at), "id", 0, INT32_MAX, at, false)] = index++;
      }
    }
  }

  // Tiled measures y down from the top edge and the engine up from the bottom one: in a map 320
  // pixels high, y 100 becomes 220.
  Point toEngine(double x, double y) const { return {x, heightPixels_ - y}; }

  // What the engine draws plainly or not at all; anything between is refused.
  void checkDrawing(const Json::Value& source, const std::string& where) const {
    if (json_.number(source, "opacity", where, 1) != 1)
      fail(where + ".opacity", "translucent layers cannot be carried: set the opacity to 1 and fade it from a script");
    const std::string tint = json_.text(source, "tintcolor", where);
    if (!tint.empty() && tint != "#ffffff" && tint != "#ffffffff" && tint != "#FFFFFF" && tint != "#FFFFFFFF")
      fail(where + ".tintcolor", "tinted layers cannot be carried: remove the tint and colour it from a script");
    if (json_.number(source, "parallaxx", where, 1) != 1 || json_.number(source, "parallaxy", where, 1) != 1)
      fail(where + ".parallaxx", "parallax layers cannot be carried: set the factors to 1 and move the layer from a script");
  }

  // Flattens the tree of groups: a group adds no layer of its own, just its offset and visibility
  // to those inside. A layer offset by 8 in a group offset by 16 gets 24, and one hidden group
  // hides its whole content.
  void readLayers(const Json::Value& layers, const LayerFrame& frame) {
    for (Json::ArrayIndex i = 0; i < layers.size(); ++i) {
      const std::string where = TiledJson::item(frame.path, i);
      const Json::Value& source = json_.object(layers[i], where);
      const std::string type = json_.text(source, "type", where);
      checkDrawing(source, where);
      LayerFrame inner;
      inner.x = frame.x + json_.number(source, "offsetx", where);
      inner.y = frame.y + json_.number(source, "offsety", where);
      inner.hidden = frame.hidden || !json_.flag(source, "visible", where, true);
      if (type == "group") {
        inner.path = where + ".layers";
        readLayers(json_.list(source, "layers", where), inner);
        continue;
      }
      qv::MapSourceLayer layer;
      layer.name = json_.text(source, "name", where);
      layer.className = json_.text(source, "class", where);
      classed(layer.className, where + ".class");
      layer.properties = properties(source, where);
      // The summed offset stays in Tiled's direction, y down, unlike the image corners that go
      // through toEngine.
      layer.extra[0] = float(inner.x);
      layer.extra[1] = float(inner.y);
      if (type == "tilelayer") {
        tileLayer(source, layer, inner, where);
      } else if (type == "objectgroup") {
        const Json::Value& objects = json_.list(source, "objects", where);
        for (Json::ArrayIndex k = 0; k < objects.size(); ++k)
          layer.objects.push_back(readTiledObject(objectReading_, objects[k], inner.x, inner.y,
                                                  TiledJson::item(where + ".objects", k)));
      } else if (type == "imagelayer") {
        imageLayer(source, layer, inner, where);
      } else {
        fail(where + ".type", "unknown layer type '" + type + "'");
      }
      map_->layers.push_back(std::move(layer));
    }
  }

  void imageLayer(const Json::Value& source, qv::MapSourceLayer& layer, const LayerFrame& frame, const std::string& where) {
    if (json_.flag(source, "repeatx", where, false) || json_.flag(source, "repeaty", where, false))
      fail(where + ".repeatx", "repeated image layers cannot be carried: draw the repeats from a script");
    refuseIfPresent(source, "transparentcolor", where, "a transparent colour",
                    "make that colour transparent in the image itself (give it an alpha channel); when the image "
                    "has one already, clear the layer's Transparent Color in Tiled");
    const std::string path = json_.text(source, "image", where);
    // A hidden layer keeps its name and properties, and draws nothing.
    if (path.empty() || frame.hidden) return;
    // Comes after the return above, so a hidden layer may name an image that is not packed with
    // the game.
    const std::string name = imageName(path, where + ".image");
    // Placed by its bottom-left corner, as chunk images are: Tiled gives the top-left.
    const double height = source.isMember("imageheight")
                              ? double(json_.integer(source, "imageheight", 0, 0x7FFFFFFF, where))
                              : double(pngHeight(besideMap(path), where + ".image"));
    // The bottom edge is the top plus the height, then measured from below: in a map 320 pixels
    // high, an image 100 high at y 20 has its corner at 200.
    const Point corner = toEngine(frame.x, frame.y + height);
    // namedImageGrid says that the image is found by its name; the pieces of a tile layer carry a
    // grid index and an empty name instead.
    layer.images.push_back({float(corner.x), float(corner.y), qv::namedImageGrid, name});
  }

  // The height in the header of a PNG file (rows 20-23 of its IHDR chunk).
  uint32_t pngHeight(const std::string& file, const std::string& where) const {
    const std::string bytes = files_(file);
    // A PNG starts with an 8-byte signature, and its first chunk is IHDR: 4 bytes of length, the
    // type at byte 12, the width at 16 and the height at 20, which makes 24 bytes the least that
    // will do.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0)
      fail(where, file + " is not a PNG file");
    uint32_t height = 0;
    // The highest byte comes first: 00 00 01 2C gives 300. The cast keeps a byte above 0x7F from
    // being extended by its sign.
    for (int i = 20; i < 24; ++i) height = height << 8 | uint8_t(bytes[size_t(i)]);
    return height;
  }

  // The placement of the tileset a tile id belongs to.
  const TilesetPlacement& placementOf(uint32_t id) const {
    auto found = std::lower_bound(placements_.begin(), placements_.end(), id,
                                  [](const TilesetPlacement& p, uint32_t wanted) { return p.lastId < wanted; });
    return *found;
  }

  // Checks each cell and gathers the largest tile size and the tile offset the layer uses, then
  // has cutTileLayer divide the layer. Each piece becomes a grid of the map and an image of the
  // layer that refers to it by index.
  void tileLayer(const Json::Value& source, qv::MapSourceLayer& layer, const LayerFrame& frame, const std::string& where) {
    if (source.isMember("chunks")) fail(where, "infinite maps are not supported");
    const uint32_t columns = uint32_t(json_.integer(source, "width", 0, 65535, where));
    const uint32_t rows = uint32_t(json_.integer(source, "height", 0, 65535, where));
    std::vector<uint32_t> cells;
    std::string error;
    const std::string encoding = json_.text(source, "encoding", where, "csv");
    const std::string compression = json_.text(source, "compression", where);
    // The error text is split at its colon: "data: not base64" in the first layer is reported at
    // layers[0].data with the message "not base64".
    if (!readTiledCells(source["data"], encoding, compression, size_t(columns) * rows, cells, error))
      fail(where + "." + error.substr(0, error.find(':')), error.substr(error.find(':') + 2));
    // The exact count also protects the divisions by `columns` in the loop: a layer without
    // columns has no cells, so the loop does not run.
    if (cells.size() != size_t(columns) * rows) fail(where + ".data", "not width x height tile ids");

    // The tileset of the last drawn cell. Each further one is compared with it, so its offset
    // holds for the whole layer; it stays null when no tile is drawn.
    const TilesetPlacement* placement = nullptr;
    uint32_t largestWidth = 0, largestHeight = 0;  // of the tiles the layer draws
    for (size_t i = 0; i < cells.size(); ++i) {
      const uint32_t gid = cells[i];
      // The engine mirrors tiles and turns them half a turn, which Tiled's diagonal flip
      // alone or with one mirror (a quarter turn) is not.
      if (gid & tiledFlipD)
        fail(where + ".data", "tiles turned a quarter (rotated, or flipped diagonally) cannot be carried: the first is at column " +
                                  std::to_string(i % columns) + ", row " + std::to_string(i / columns) +
                                  "; turn the art in the tileset image instead");
      // The 120-degree turn belongs to hexagonal maps: Tiled ignores it on this one.
      cells[i] = gid & ~tiledTurn120;
      // The mirror flags remain in the cell for the engine and are masked off here just for the
      // lookup: 0x80000005 is tile 5, mirrored in x.
      const uint32_t id = gid & qv::tileIdMask;
      // Has to come ahead of placementOf, which needs an id that some range covers.
      if (id > lastId_) fail(where + ".data", "tile id " + std::to_string(id) + " is in no tileset");
      if (id == 0) continue;
      const TilesetPlacement& own = placementOf(id);
      if (placement != nullptr && (own.offsetX != placement->offsetX || own.offsetY != placement->offsetY))
        fail(where + ".data", "tiles of tilesets with different tile offsets in one layer cannot be carried: "
                              "give the tilesets one offset, or put their tiles on layers of their own");
      placement = &own;
      const std::pair<uint32_t, uint32_t> size = tileSize(id);
      largestWidth = std::max(largestWidth, size.first);
      largestHeight = std::max(largestHeight, size.second);
    }
    // A hidden layer keeps its name and properties, and has neither grid nor image.
    if (frame.hidden) return;
    // Tested only for a layer that draws, so a map with a larger grid passes while its tile layers
    // are hidden. Their cells have been checked by then.
    if (map_->tileWidth > maxChunkSide || map_->tileHeight > maxChunkSide)
      fail("tilewidth", "tiles larger than " + std::to_string(maxChunkSide) + " pixels cannot make a chunk image");

    // Tiled draws a tileset's tiles moved by its tile offset; the chunk image moves as a whole.
    const double x = frame.x + (placement ? double(placement->offsetX) : 0);
    // Still in Tiled's direction, y down; toEngine turns it round for each piece.
    const double y = frame.y + (placement ? double(placement->offsetY) : 0);
    // The layer's largest tile must fit a chunk image from its cell.
    const uint32_t overX = largestWidth > map_->tileWidth ? largestWidth - map_->tileWidth : 0;
    // How far the largest tile reaches out of its cell: 16 pixels for a tile of 48 on a grid of
    // 32. A smaller tile gives 0, where the unsigned subtraction would wrap round.
    const uint32_t overY = largestHeight > map_->tileHeight ? largestHeight - map_->tileHeight : 0;
    if (uint64_t(map_->tileWidth) + overX > maxChunkSide || uint64_t(map_->tileHeight) + overY > maxChunkSide)
      fail(where + ".data", "a tile of " + std::to_string(largestWidth) + " x " + std::to_string(largestHeight) +
                                " pixels passes the largest chunk image (" + std::to_string(maxChunkSide) +
                                " pixels) from its cell: draw it from a script, or on an image layer");
    TileLayerCut cut;
    cut.tileWidth = map_->tileWidth;
    cut.tileHeight = map_->tileHeight;
    cut.renderOrderX = map_->renderOrderX;
    cut.renderOrderY = map_->renderOrderY;
    // Sizes are asked for by id, because the tiles of a collection can differ from each other.
    cut.tileSize = [this](uint32_t id) { return tileSize(id); };
    cut.largestWidth = largestWidth;
    cut.largestHeight = largestHeight;
    for (TilePiece& piece : cutTileLayer(cells, columns, rows, cut)) {
      // Tested ahead of the push, so the largest index given out is 32766.
      if (map_->grids.size() >= 32767) fail(where, "more than 32767 tile grids");
      const uint16_t index = uint16_t(map_->grids.size());
      // top plus rows is the row just below the piece: with 32-pixel tiles, a piece of 4 rows
      // starting at row 8 has its bottom edge at 12 * 32 = 384 below the layer's top. It is worked
      // out first because the next step moves the grid away.
      const Point corner = toEngine(x + double(piece.left) * map_->tileWidth,
                                    y + double(piece.top + piece.grid.rows) * map_->tileHeight);
      map_->grids.push_back(std::move(piece.grid));
      layer.images.push_back({float(corner.x), float(corner.y), index, ""});
    }
  }

  // The size in pixels a tile id draws at; 0 x 0 for one that draws nothing.
  std::pair<uint32_t, uint32_t> tileSize(uint32_t id) const {
    if (id == 0 || id > lastId_) return {0, 0};
    const TilesetPlacement& own = placementOf(id);
    // A tileset with one size uses it for its whole range; otherwise the sizes are indexed by the
    // id counted from the tileset's first.
    const size_t index = own.tileSizes.size() == 1 ? 0 : size_t(id - own.firstId);
    // The range of a collection can reach past its last tile, up to the next tileset; ids there
    // have no size of their own.
    return index < own.tileSizes.size() ? own.tileSizes[index] : std::pair<uint32_t, uint32_t>{0, 0};
  }

  // The "properties" list of `parent`; `where` is the path of the parent.
  qv::MapSourceProperties properties(const Json::Value& parent, const std::string& where) {
    qv::MapSourceProperties out;
    const std::string path = TiledJson::path(where, "properties");
    const Json::Value& list = json_.list(parent, "properties", where);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const std::string at = TiledJson::item(path, i);
      const Json::Value& source = json_.object(list[i], at);
      const std::string valueAt = at + ".value";
      qv::MapSourceProperty property;
      property.name = json_.text(source, "name", at);
      const std::string type = json_.text(source, "type", at, "string");
      const Json::Value& value = source["value"];
      if (type == "string") {
        property.type = qv::MAP_PROPERTY_STRING;
        property.text = json_.textValue(value, valueAt);
      } else if (type == "float") {
        property.type = qv::MAP_PROPERTY_FLOAT;
        property.number = json_.numberValue(value, valueAt);
      } else if (type == "int") {
        property.type = 6;  // a plain integer: any type from 6 on
        // The range takes signed and unsigned 32-bit numbers alike: -1 and 4294967295 are both
        // stored as the bits 0xFFFFFFFF.
        const long long integer = json_.integerValue(value, INT32_MIN, UINT32_MAX, valueAt);
        property.integer = int32_t(uint32_t(int64_t(integer)));
        // The engine reads a plain integer back as its low 32 bits, unsigned.
        if (integer < 0)
          warnings_->push_back(valueAt + ": the int property '" + property.name + "' is " + std::to_string(integer) +
                               ", which the game reads as " + std::to_string(uint32_t(int64_t(integer))) +
                               " (its low 32 bits, unsigned): turn it back in the script (if v >= 0x80000000 then "
                               "v = v - 0x100000000 end), or make it a float property");
      } else if (type == "bool") {
        property.type = qv::MAP_PROPERTY_BOOL;
        if (!value.isBool()) fail(valueAt, "expected true or false");
        property.boolean = value.asBool();
      } else if (type == "color") {
        // Tiled writes "" for a colour left unset: no value, no property.
        const std::string text = json_.textValue(value, valueAt);
        if (text.empty()) continue;
        property.type = qv::MAP_PROPERTY_COLOUR;
        colour(text, property.colour, valueAt);
      } else if (type == "file") {
        const std::string text = json_.textValue(value, valueAt);
        if (text.empty()) continue;  // an unset file
        property.type = qv::MAP_PROPERTY_RESOURCE;
        property.ref = resourceRef(text, valueAt);
      } else if (type == "object") {
        const long long id = json_.integerValue(value, 0, INT32_MAX, valueAt);
        if (id == 0) continue;  // an unset object
        property.type = qv::MAP_PROPERTY_OBJECT;
        // The property stores the number given by collectObjectIds, not Tiled's own id.
        auto found = objectIndex_.find(id);
        if (found == objectIndex_.end()) fail(valueAt, "names no object of the map");
        property.integer = int32_t(found->second);
      } else {
        fail(at + ".type", "properties of type '" + type + "' are not supported");
      }
      out.push_back(std::move(property));
    }
    return out;
  }

  // "#AARRGGBB" or "#RRGGBB" (Tiled writes alpha first).
  void colour(const std::string& text, uint8_t out[4], const std::string& at) const {
    std::string hex = text.substr(0, 1) == "#" ? text.substr(1) : text;
    // Six digits carry no alpha and are made opaque: 336699 becomes ff336699.
    if (hex.size() == 6) hex = "ff" + hex;
    // Exactly eight hex digits may pass, so the conversion below can neither throw nor overflow 32
    // bits.
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail(at, "a colour is #AARRGGBB or #RRGGBB");
    const uint32_t argb = uint32_t(std::stoul(hex, nullptr, 16));
    // The engine's order is red, green, blue, alpha: #80336699 gives 0x33, 0x66, 0x99, 0x80.
    out[0] = uint8_t(argb >> 16);
    out[1] = uint8_t(argb >> 8);
    out[2] = uint8_t(argb);
    out[3] = uint8_t(argb >> 24);
  }

  // Gives the index of a resource in the map's refs and adds it at its first use. Kind and file
  // name decide, so a/door.png and b/door.png share one entry. The place of the first use is
  // pushed along with the ref, so later uses leave no place of their own.
  uint16_t resourceRef(const std::string& path, const std::string& at) {
    static const std::map<std::string, std::string> kinds = {
        {".png", "Image"}, {".jpg", "Image"}, {".opus", "Audio"}, {".ogg", "Audio"}, {".wav", "Audio"},
        {".lua", "Script"}, {".tmj", "Map"}, {".ttf", "Font"}, {".otf", "Font"}, {".fnt", "Font"}};
    const fs::path file(path);
    // The extension is compared as written, so ".PNG" finds no kind.
    auto kind = kinds.find(file.extension().string());
    if (kind == kinds.end()) fail(at, "no resource kind for the file " + path);
    // Scripts and maps are named without their extension; images, sounds and fonts with it.
    std::string name = kind->second == "Script" || kind->second == "Map" ? file.stem().string() : file.filename().string();
    for (size_t i = 0; i < map_->refs.size(); ++i)
      if (map_->refs[i].kind == kind->second && map_->refs[i].name == name) return uint16_t(i);
    if (map_->refs.size() >= 32767) fail(at, "more than 32767 resource refs");
    map_->refs.push_back({kind->second, name, true});
    refPlaces_->push_back(at);
    return uint16_t(map_->refs.size() - 1);
  }

  const KindInput& input_;
  std::string source_;
  const TiledFiles& files_;
  const std::set<std::string>* images_;
  // Must stay declared ahead of objectReading_, which is built from it: members are constructed in
  // the order of their declaration.
  TiledJson json_;
  qv::MapSource* map_ = nullptr;
  std::vector<std::string>* refPlaces_ = nullptr;
  std::vector<TiledClass>* classes_ = nullptr;
  std::vector<std::string>* warnings_ = nullptr;
  // Sorted by id and complete before the layers are read; tileLayer keeps a pointer into it, which
  // growth would invalidate.
  std::vector<TilesetPlacement> placements_;
  uint32_t lastId_ = 0;
  double heightPixels_ = 0;
  // From Tiled's object id to the object's number in the map.
  std::map<long long, uint32_t> objectIndex_;
  TiledObjectReading objectReading_;
};

}  // namespace

// A new reader for each map, since read leaves its tilesets and object numbers behind in the
// members.
TiledMap convertTiledMap(const KindInput& input, const std::string& sourceName, const std::string& text,
                         const TiledFiles& files, const std::set<std::string>* images) {
  return TiledReader(input, sourceName, files, images).read(text);
}

}  // namespace qvpack
