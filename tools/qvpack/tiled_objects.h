#pragma once
// The objects of a Tiled object layer as the engine's map objects: a template's values
// first, the class, the place turned to y up, and the outline as shapes (tiled_map.h
// tells the mapping).

#include <json/json.h>

#include <functional>
#include <string>
#include <utility>

#include "maps/map_file.h"
#include "tiled_json.h"

namespace qvpack {

// What reading an object takes from the map around it.
struct TiledObjectReading {
  const TiledJson& json;
  double mapHeight = 0;  // in pixels: a point (x, y) of the map becomes (x, mapHeight - y)
  // A template's file (relative to the map) as its path in the game folder and its JSON.
  std::function<std::pair<std::string, Json::Value>(const std::string& relative)> readTemplate;
  std::function<qv::MapSourceProperties(const Json::Value& parent, const std::string& where)> properties;
  // Told of every class an object names.
  std::function<void(const std::string& className, const std::string& where)> classed;
  // Told of what packs but may not behave as the map's author means, at its JSON path.
  std::function<void(const std::string& where, const std::string& message)> warn;
};

// A piece of a concave polygon's cut thinner than this is warned about: a body that
// moves more than its own half size plus half the piece's thickness in one step passes
// through it or is pushed out through its far side.
inline constexpr double thinPiece = 4;

// The object `given` at the JSON path `where`, of a layer moved by offsetX, offsetY.
qv::MapSourceObject readTiledObject(const TiledObjectReading& reading, const Json::Value& given, double offsetX,
                                    double offsetY, const std::string& where);

}  // namespace qvpack
