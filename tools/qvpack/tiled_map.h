#pragma once
// A map of the Tiled editor (JSON, .tmj, with embedded or .tsj tilesets) as the engine's
// Map and its Tilesets. The mapping is documented in the README; in short:
//   - y turns to point up: a point (x, y) of the map becomes (x, map height - y);
//   - tile layers become layers with one grid (cells in the map's render order) and the
//     grid's chunk image; object layers layers with objects; image layers layers with one
//     named image; group layers are flattened into their children;
//   - rectangles become 4-point polygons, ellipses circles, polygons polygons (turned
//     counter-clockwise), polylines chains, all in map coordinates; points and tile
//     objects have no shapes;
//   - an object's class (Tiled 1.9's "class", 1.8's "type") names its class Script;
//   - properties keep their types; "file" properties become resource refs of the kind
//     their extension tells, "object" properties object references.

#include <string>
#include <vector>

#include "kinds.h"
#include "maps/map_file.h"
#include "maps/tileset.h"

namespace qvpack {

struct TiledTileset {
  std::string name;  // the Tileset resource's name
  qv::TilesetSource tileset;
};

struct TiledMap {
  qv::MapSource map;
  std::vector<TiledTileset> tilesets;
};

// Reads the .tmj named `sourceName` (relative to the game folder) and the .tsj files it
// names; refuses what the engine cannot show.
TiledMap convertTiledMap(const KindInput& input, const std::string& sourceName);

}  // namespace qvpack
