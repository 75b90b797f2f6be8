// qvpack's reader of Tiled maps over outside JSON: whatever the text, it converts or
// refuses with a PackError, and never aborts. The files a map names (tilesets,
// templates, images) all read as the text after the map's first NUL byte.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "pack_error.h"
#include "tiled_map.h"

namespace {

// A small map that reaches every part of the reader: an external tileset, a template,
// every layer kind and property type.
const char* goodMap = R"({"orientation": "orthogonal", "renderorder": "left-up", "width": 2, "height": 2,
 "tilewidth": 16, "tileheight": 16, "infinite": false,
 "properties": [{"name": "c", "type": "color", "value": "#102030"}, {"name": "o", "type": "object", "value": 1},
                {"name": "f", "type": "file", "value": "a.png"}, {"name": "i", "type": "int", "value": 3}],
 "tilesets": [{"firstgid": 1, "source": "t.tsj"},
              {"firstgid": 9, "name": "c", "columns": 0, "tilecount": 1, "tiles": [{"id": 0, "image": "b.png", "imagewidth": 4, "imageheight": 4}]}],
 "layers": [{"type": "tilelayer", "name": "g", "width": 2, "height": 2, "data": [1, 2, 2147483657, 0]},
  {"type": "tilelayer", "name": "z", "width": 2, "height": 2, "encoding": "base64", "compression": "zlib",
   "data": "eJxjZGBgYGKAAE4gBgAAXAAN"},
  {"type": "group", "offsetx": 2, "layers": [{"type": "objectgroup", "objects": [
    {"id": 1, "name": "p", "x": 1, "y": 2, "point": true},
    {"id": 2, "template": "o.tj", "x": 3, "y": 4},
    {"id": 3, "x": 0, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 4, "y": 0}, {"x": 0, "y": 4}]},
    {"id": 4, "x": 0, "y": 0, "width": 3, "height": 3, "ellipse": true, "rotation": 30}]}]},
  {"type": "imagelayer", "image": "a.png", "imageheight": 8, "visible": true}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  const std::string input = qvfuzz::fileFromInput(goodMap, data, size);
  const size_t split = input.find('\0');
  const std::string map = input.substr(0, split);
  const std::string other = split == std::string::npos ? R"({"object": {"name": "t", "x": 1}, "image": "a.png",
    "tilewidth": 16, "tileheight": 16, "columns": 2, "tilecount": 4})" : input.substr(split + 1);
  const Json::Value entry(Json::objectValue);
  const qvpack::KindInput kind{entry, "game.json", "kinds.Map.resources[0]", {}, "", nullptr, 0};
  try {
    qvpack::convertTiledMap(kind, "maps/m.tmj", map, [&](const std::string&) { return other; }, nullptr);
  } catch (const qvpack::PackError&) {
  }
  return 0;
}
