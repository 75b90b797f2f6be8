#include "tiled_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "kind_fields.h"
#include "pack_error.h"
#include "tiled_data.h"

namespace qvpack {
namespace {
namespace fs = std::filesystem;

// Tiled's flip flags: horizontal, vertical, diagonal and the hexagonal 120-degree turn.
constexpr uint32_t tiledFlipH = 0x80000000, tiledFlipV = 0x40000000, tiledFlipD = 0x20000000,
                   tiledTurn120 = 0x10000000;

struct Point {
  double x, y;
};

class TiledReader {
 public:
  TiledReader(const KindInput& input, std::string sourceName) : input_(input), source_(std::move(sourceName)) {}

  TiledMap read() {
    const Json::Value root = parse(source_, readSourceFile(input_, input_.field + ".source", source_));
    if (root.get("orientation", "orthogonal").asString() != "orthogonal")
      fail("orientation", "only orthogonal maps are supported");
    if (root.get("infinite", false).asBool()) fail("infinite", "infinite maps are not supported");
    TiledMap out;
    qv::MapSource& map = out.map;
    map.tileWidth = uint16_t(integer(root, "tilewidth", 1, 65535, "tilewidth"));
    map.tileHeight = uint16_t(integer(root, "tileheight", 1, 65535, "tileheight"));
    map.width = uint32_t(integer(root, "width", 0, 65535, "width"));
    map.height = uint32_t(integer(root, "height", 0, 65535, "height"));
    heightPixels_ = double(map.height) * map.tileHeight;
    const std::string order = root.get("renderorder", "right-down").asString();
    if (order == "right-down") map.renderOrderX = true, map.renderOrderY = false;
    else if (order == "right-up") map.renderOrderX = true, map.renderOrderY = true;
    else if (order == "left-down") map.renderOrderX = false, map.renderOrderY = false;
    else if (order == "left-up") map.renderOrderX = false, map.renderOrderY = true;
    else fail("renderorder", "unknown render order '" + order + "'");
    if (root["class"].isString()) map.className = root["class"].asString();

    readTilesets(root["tilesets"], out);
    map_ = &map;
    // Object ids first, so object properties can name objects of later layers.
    uint32_t index = 0;
    collectObjectIds(root["layers"], index);
    readLayers(root["layers"], 0, 0, "layers");
    map.properties = properties(root["properties"], "properties");
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& where, const std::string& message) const {
    refuse(input_.descriptionFile, source_ + ": " + where, message);
  }

  Json::Value parse(const std::string& name, const std::string& text) const {
    Json::CharReaderBuilder builder;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject())
      refuse(input_.descriptionFile, name, "not a Tiled JSON file");
    return value;
  }

  long long integer(const Json::Value& object, const char* key, long long low, long long high, const std::string& where) const {
    const Json::Value& value = object[key];
    if (!value.isNumeric() || value.asDouble() != std::floor(value.asDouble()))
      fail(where, "expected a whole number");
    const double number = value.asDouble();
    if (number < double(low) || number > double(high))
      fail(where, "outside " + std::to_string(low) + ".." + std::to_string(high));
    return (long long)number;
  }

  double number(const Json::Value& object, const char* key) const {
    const Json::Value& value = object[key];
    return value.isNumeric() ? value.asDouble() : 0.0;
  }

  // The name a path is packed under: its file name.
  static std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

  void readTilesets(const Json::Value& list, TiledMap& out) {
    if (list.isNull()) return;
    if (!list.isArray()) fail("tilesets", "expected a list");
    std::vector<std::pair<uint32_t, TiledTileset>> read;
    std::vector<uint32_t> counts;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const std::string where = "tilesets[" + std::to_string(i) + "]";
      const Json::Value& entry = list[i];
      const uint32_t first = uint32_t(integer(entry, "firstgid", 1, 0x0FFFFFFF, where + ".firstgid"));
      TiledTileset tileset;
      Json::Value data = entry;
      std::string tilesetFile = source_;
      if (entry.isMember("source")) {
        const std::string relative = entry["source"].asString();
        tilesetFile = (fs::path(source_).parent_path() / relative).lexically_normal().string();
        if (fs::path(relative).extension() != ".tsj" && fs::path(relative).extension() != ".json")
          fail(where + ".source", "export the tileset as JSON (.tsj): " + relative);
        data = parse(tilesetFile, readSourceFile(input_, input_.field + ".source", tilesetFile));
        tileset.name = fs::path(relative).stem().string();
      } else {
        tileset.name = data.get("name", "").asString();
        if (tileset.name.empty()) fail(where + ".name", "an embedded tileset needs a name");
      }
      counts.push_back(uint32_t(integer(data, "tilecount", 0, 0x0FFFFFFF, where + ".tilecount")));
      tileset.tileset = tilesetSource(data, where);
      read.emplace_back(first, std::move(tileset));
    }
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!read.empty() && read.front().first != 1) fail("tilesets", "the first tileset's firstgid must be 1");
    for (size_t i = 0; i < read.size(); ++i) {
      // A tileset owns the ids up to the next one's first: the gap draws nothing.
      const uint32_t last = i + 1 < read.size() ? read[i + 1].first - 1 : read[i].first + counts[i] - 1;
      map_tilesets_.push_back({last, read[i].second.name});
      out.tilesets.push_back(std::move(read[i].second));
    }
    lastId_ = map_tilesets_.empty() ? 0 : map_tilesets_.back().lastId;
    out.map.tilesets = map_tilesets_;
  }

  qv::TilesetSource tilesetSource(const Json::Value& data, const std::string& where) {
    qv::TilesetSource tileset;
    if (data["image"].isString()) {
      tileset.image = fileName(data["image"].asString());
      tileset.tileWidth = uint16_t(integer(data, "tilewidth", 1, 65535, where + ".tilewidth"));
      tileset.tileHeight = uint16_t(integer(data, "tileheight", 1, 65535, where + ".tileheight"));
      tileset.columns = uint32_t(integer(data, "columns", 0, 0x0FFFFFFF, where + ".columns"));
      const uint32_t count = uint32_t(integer(data, "tilecount", 0, 0x0FFFFFFF, where + ".tilecount"));
      tileset.rows = tileset.columns ? (count + tileset.columns - 1) / tileset.columns : 0;
      tileset.spacing = uint16_t(integer(data, "spacing", 0, 65535, where + ".spacing"));
      tileset.margin = uint16_t(integer(data, "margin", 0, 65535, where + ".margin"));
      return tileset;
    }
    tileset.collection = true;
    const Json::Value& tiles = data["tiles"];
    uint32_t count = 0;
    for (const Json::Value& tile : tiles)
      count = std::max(count, uint32_t(integer(tile, "id", 0, 65535, where + ".tiles.id")) + 1);
    tileset.tiles.resize(count);
    for (const Json::Value& tile : tiles) {
      qv::TilesetSource::Tile& out = tileset.tiles[tile["id"].asUInt()];
      if (!tile["image"].isString()) fail(where + ".tiles", "a collection tile without image");
      out.image = fileName(tile["image"].asString());
      out.left = uint32_t(number(tile, "x"));
      out.top = uint32_t(number(tile, "y"));
      out.right = out.left + uint32_t(tile.isMember("width") ? number(tile, "width") : number(tile, "imagewidth"));
      out.bottom = out.top + uint32_t(tile.isMember("height") ? number(tile, "height") : number(tile, "imageheight"));
    }
    return tileset;
  }

  void collectObjectIds(const Json::Value& layers, uint32_t& index) {
    for (const Json::Value& layer : layers) {
      const std::string type = layer.get("type", "").asString();
      if (type == "group") collectObjectIds(layer["layers"], index);
      if (type != "objectgroup") continue;
      for (const Json::Value& object : layer["objects"]) objectIndex_[object.get("id", 0).asInt64()] = index++;
    }
  }

  Point toEngine(double x, double y) const { return {x, heightPixels_ - y}; }

  void readLayers(const Json::Value& layers, double offsetX, double offsetY, const std::string& path) {
    if (layers.isNull()) return;
    if (!layers.isArray()) fail(path, "expected a list of layers");
    for (Json::ArrayIndex i = 0; i < layers.size(); ++i) {
      const Json::Value& source = layers[i];
      const std::string where = path + "[" + std::to_string(i) + "]";
      const std::string type = source.get("type", "").asString();
      const double x = offsetX + number(source, "offsetx"), y = offsetY + number(source, "offsety");
      if (type == "group") {
        readLayers(source["layers"], x, y, where + ".layers");
        continue;
      }
      qv::MapSourceLayer layer;
      layer.name = source.get("name", "").asString();
      if (source["class"].isString()) layer.className = source["class"].asString();
      layer.properties = properties(source["properties"], where + ".properties");
      layer.extra[0] = float(x);
      layer.extra[1] = float(y);
      if (type == "tilelayer") {
        tileLayer(source, layer, x, y, where);
      } else if (type == "objectgroup") {
        for (Json::ArrayIndex k = 0; k < source["objects"].size(); ++k)
          layer.objects.push_back(object(source["objects"][k], x, y, where + ".objects[" + std::to_string(k) + "]"));
      } else if (type == "imagelayer") {
        if (source["image"].isString() && !source["image"].asString().empty()) {
          const Point corner = toEngine(x, y);
          layer.images.push_back({float(corner.x), float(corner.y), qv::namedImageGrid, fileName(source["image"].asString())});
        }
      } else {
        fail(where + ".type", "unknown layer type '" + type + "'");
      }
      map_->layers.push_back(std::move(layer));
    }
  }

  void tileLayer(const Json::Value& source, qv::MapSourceLayer& layer, double x, double y, const std::string& where) {
    if (source.isMember("chunks")) fail(where, "infinite maps are not supported");
    std::vector<uint32_t> cells;
    std::string error;
    if (!readTiledCells(source, cells, error)) fail(where + "." + error.substr(0, error.find(':')), error.substr(error.find(':') + 2));
    qv::MapSourceGrid grid;
    grid.columns = uint16_t(integer(source, "width", 0, 65535, where + ".width"));
    grid.rows = uint16_t(integer(source, "height", 0, 65535, where + ".height"));
    if (cells.size() != size_t(grid.columns) * grid.rows) fail(where + ".data", "not width x height tile ids");
    grid.chunkWidth = uint32_t(grid.columns) * map_->tileWidth;
    grid.chunkHeight = uint32_t(grid.rows) * map_->tileHeight;
    grid.cells.resize(cells.size());
    uint32_t largest = 0;
    size_t quarterTurned = 0;
    for (uint32_t r = 0; r < grid.rows; ++r) {
      for (uint32_t c = 0; c < grid.columns; ++c) {
        const uint32_t gid = cells[size_t(r) * grid.columns + c];
        if (gid & (tiledFlipD | tiledTurn120)) ++quarterTurned;
        const uint32_t id = gid & qv::tileIdMask;
        if (id > lastId_) fail(where + ".data", "tile id " + std::to_string(id) + " is in no tileset");
        // Tiled stores the top row first, left to right; the engine keeps the render order.
        const uint32_t row = map_->renderOrderY ? grid.rows - 1 - r : r;
        const uint32_t column = map_->renderOrderX ? c : grid.columns - 1 - c;
        const uint32_t cell = id | (gid & tiledFlipH) | (gid & tiledFlipV);
        grid.cells[size_t(row) * grid.columns + column] = cell;
        largest = std::max(largest, cell);
      }
    }
    // The engine mirrors tiles and turns them half a turn, but does not turn them a
    // quarter: such tiles keep their mirrors and lose the turn, and the packer says so.
    if (quarterTurned > 0)
      std::fprintf(stderr, "qvpack: %s: %s: %s: %zu tiles turned a quarter are drawn unturned\n",
                   input_.descriptionFile.c_str(), source_.c_str(), where.c_str(), quarterTurned);
    grid.cellWidth = largest < 0x100 ? 1 : largest < 0x8000 ? 2 : largest < 0x1000000 ? 3 : 4;
    const uint16_t index = uint16_t(map_->grids.size());
    map_->grids.push_back(std::move(grid));
    layer.images.push_back({float(x), float(-y), index, ""});
  }

  qv::MapSourceObject object(const Json::Value& source, double offsetX, double offsetY, const std::string& where) {
    qv::MapSourceObject object;
    object.name = source.get("name", "").asString();
    if (source["class"].isString()) object.className = source["class"].asString();
    else if (source["type"].isString()) object.className = source["type"].asString();
    const double x = offsetX + number(source, "x"), y = offsetY + number(source, "y");
    const double w = number(source, "width"), h = number(source, "height");
    const double turn = number(source, "rotation") * M_PI / 180;
    const Point at = toEngine(x, y);
    object.x = float(at.x);
    object.y = float(at.y);
    object.width = float(w);
    object.height = float(h);
    // Tiled turns objects clockwise about their position, in its y-down space.
    auto place = [&](double px, double py) {
      const double rx = px * std::cos(turn) - py * std::sin(turn), ry = px * std::sin(turn) + py * std::cos(turn);
      return toEngine(x + rx, y + ry);
    };
    auto outline = [&](const Json::Value& points, uint8_t kind) {
      qv::MapSourceShape shape;
      shape.kind = kind;
      std::vector<Point> placed;
      for (const Json::Value& point : points) placed.push_back(place(number(point, "x"), number(point, "y")));
      if (kind == qv::MAP_SHAPE_POLYGON) {
        double area = 0;
        for (size_t i = 0; i < placed.size(); ++i) {
          const Point& a = placed[i];
          const Point& b = placed[(i + 1) % placed.size()];
          area += a.x * b.y - b.x * a.y;
        }
        if (area < 0) std::reverse(placed.begin(), placed.end());
      }
      for (const Point& p : placed) {
        shape.coordinates.push_back(float(p.x));
        shape.coordinates.push_back(float(p.y));
      }
      object.shapes.push_back(std::move(shape));
    };
    if (source.get("point", false).asBool() || source.isMember("gid") || source.isMember("text")) {
      // no outline
    } else if (source.get("ellipse", false).asBool()) {
      const Point centre = place(w / 2, h / 2);
      object.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {float((w + h) / 4), float(centre.x), float(centre.y)}});
    } else if (source.isMember("polygon")) {
      outline(source["polygon"], qv::MAP_SHAPE_POLYGON);
    } else if (source.isMember("polyline")) {
      outline(source["polyline"], qv::MAP_SHAPE_CHAIN);
    } else if (w > 0 && h > 0) {
      Json::Value corners(Json::arrayValue);
      for (const Point& p : {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}}) {
        Json::Value point;
        point["x"] = p.x;
        point["y"] = p.y;
        corners.append(point);
      }
      outline(corners, qv::MAP_SHAPE_POLYGON);
    }
    object.properties = properties(source["properties"], where + ".properties");
    return object;
  }

  qv::MapSourceProperties properties(const Json::Value& list, const std::string& where) {
    qv::MapSourceProperties out;
    if (list.isNull()) return out;
    if (!list.isArray()) fail(where, "expected a list of properties");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const Json::Value& source = list[i];
      const std::string at = where + "[" + std::to_string(i) + "]";
      qv::MapSourceProperty property;
      property.name = source.get("name", "").asString();
      const std::string type = source.get("type", "string").asString();
      const Json::Value& value = source["value"];
      if (type == "string") {
        property.type = qv::MAP_PROPERTY_STRING;
        property.text = value.asString();
      } else if (type == "float") {
        property.type = qv::MAP_PROPERTY_FLOAT;
        property.number = value.asDouble();
      } else if (type == "int") {
        property.type = 6;  // a plain integer: any type from 6 on
        if (!value.isNumeric() || value.asDouble() < -2147483648.0 || value.asDouble() > 4294967295.0)
          fail(at + ".value", "an int outside 32 bits");
        property.integer = int32_t(uint32_t(int64_t(value.asDouble())));
      } else if (type == "bool") {
        property.type = qv::MAP_PROPERTY_BOOL;
        property.boolean = value.asBool();
      } else if (type == "color") {
        property.type = qv::MAP_PROPERTY_COLOUR;
        colour(value.asString(), property.colour, at);
      } else if (type == "file") {
        property.type = qv::MAP_PROPERTY_RESOURCE;
        property.ref = resourceRef(value.asString(), at);
      } else if (type == "object") {
        property.type = qv::MAP_PROPERTY_OBJECT;
        auto found = objectIndex_.find(value.asInt64());
        if (found == objectIndex_.end()) fail(at + ".value", "names no object of the map");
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
    if (hex.size() == 6) hex = "ff" + hex;
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail(at + ".value", "a colour is #AARRGGBB or #RRGGBB");
    const uint32_t argb = uint32_t(std::stoul(hex, nullptr, 16));
    out[0] = uint8_t(argb >> 16);
    out[1] = uint8_t(argb >> 8);
    out[2] = uint8_t(argb);
    out[3] = uint8_t(argb >> 24);
  }

  uint16_t resourceRef(const std::string& path, const std::string& at) {
    static const std::map<std::string, std::string> kinds = {
        {".png", "Image"}, {".jpg", "Image"}, {".opus", "Audio"}, {".ogg", "Audio"}, {".wav", "Audio"},
        {".lua", "Script"}, {".tmj", "Map"}, {".ttf", "Font"}, {".otf", "Font"}, {".fnt", "Font"}};
    const fs::path file(path);
    auto kind = kinds.find(file.extension().string());
    if (kind == kinds.end()) fail(at + ".value", "no resource kind for the file " + path);
    // Scripts and maps are named without their extension; images, sounds and fonts with it.
    std::string name = kind->second == "Script" || kind->second == "Map" ? file.stem().string() : file.filename().string();
    for (size_t i = 0; i < map_->refs.size(); ++i)
      if (map_->refs[i].kind == kind->second && map_->refs[i].name == name) return uint16_t(i);
    if (map_->refs.size() >= 32767) fail(at, "more than 32767 resource refs");
    map_->refs.push_back({kind->second, name, true});
    return uint16_t(map_->refs.size() - 1);
  }

  const KindInput& input_;
  std::string source_;
  qv::MapSource* map_ = nullptr;
  std::vector<qv::MapSourceTileset> map_tilesets_;
  uint32_t lastId_ = 0;
  double heightPixels_ = 0;
  std::map<int64_t, uint32_t> objectIndex_;
};

}  // namespace

TiledMap convertTiledMap(const KindInput& input, const std::string& sourceName) {
  return TiledReader(input, sourceName).read();
}

}  // namespace qvpack
