#pragma once
// A map of the Tiled editor (JSON, .tmj, with embedded or .tsj tilesets) as the engine's
// Map and its Tilesets. The mapping is documented in docs/qvpack.md; in short:
//   - y turns to point up: a point (x, y) of the map becomes (x, map height - y);
//   - tile layers become layers with grids (cells in the map's render order) and the
//     grids' chunk images, a layer too large for one chunk image split into several;
//     object layers layers with objects; image layers layers with one named image; group
//     layers are flattened into their children;
//   - every image of a layer is placed by its bottom-left corner;
//   - rectangles become 4-point polygons, circles circles, other ellipses polygons within
//     half a pixel of them, polygons polygons (turned counter-clockwise), polylines
//     chains, all in map coordinates; points have no shapes;
//   - an object's class (Tiled 1.9's "class", 1.8's "type") names its class Script, as
//     the map's and a layer's class do;
//     objects made from a template (.tj) take the template's values first;
//   - properties keep their types; "file" properties become resource refs of the kind
//     their extension tells, "object" properties object references; unset values (an
//     empty file or colour, object 0) leave the property out.
// What would draw otherwise than Tiled draws it (quarter turns, translucent, tinted or
// parallax layers, tile objects, animations and more) is refused, naming the feature.

#include <functional>
#include <set>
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

// A class of the map, a layer or an object: the name of its Script, and its place.
struct TiledClass {
  std::string name, place;
};

struct TiledMap {
  qv::MapSource map;
  std::vector<TiledTileset> tilesets;
  // For each of map.refs, the place of the file property that first named it.
  std::vector<std::string> refPlaces;
  // Every class, in map order; the game must have each one's Script.
  std::vector<TiledClass> classes;
  // What packs but may not behave as the author means, each as "JSON path: message".
  std::vector<std::string> warnings;
};

// The bytes of a file the map names (a tileset, a template, an image), by its path
// relative to the game folder; it refuses a file it cannot read.
using TiledFiles = std::function<std::string(const std::string& path)>;

// The largest side of a chunk image: the least every Vulkan device gives 2D images.
inline constexpr uint32_t maxChunkSide = 16384;

// A tile layer is cut into chunk images of at most chunkPieceSide pixels and at most
// chunkPieceTiles tiles a side (one tile, when a tile is larger). A chunk is rendered
// into a canvas of 16 bytes a pixel in one allocation: a 1,000 x 1,000 layer of
// 16-pixel tiles in one piece would ask 4 GB at once, beyond what devices allocate (the
// software device's heap is 2 GB), where a 2048-pixel piece takes 64 MB; and it is drawn
// tile by tile on a loader thread, so the tile bound keeps each piece's rendering short.
inline constexpr uint32_t chunkPieceSide = 2048, chunkPieceTiles = 256;

// Converts the .tmj `text`, named `sourceName` (relative to the game folder), reading
// the files it names through `files`. With `images`, every image it names must be one
// of those Image resources. Refuses (PackError) what the engine cannot show as Tiled does.
TiledMap convertTiledMap(const KindInput& input, const std::string& sourceName, const std::string& text,
                         const TiledFiles& files, const std::set<std::string>* images);

}  // namespace qvpack
