#pragma once
// Physics shapes from a map's object outlines: circles, raw polygons (no convex
// decomposition) and chains of segments, each with the object's properties for its
// Shape object.
//
// The Chipmunk shapes and a copy of each object's properties are made under the Map
// resource's mutex; the Shape objects, whose setters may raise and whose resource
// handles take the reference lock, are made after it is released.

#include <chipmunk/chipmunk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct Resource;
struct MapObject;

// One property of a map object, copied out of the map.
struct MapShapeProperty {
  std::string name;
  uint8_t type = 0;
  double number = 0;
  bool boolean = false;
  std::string text;
  uint8_t colour[4] = {};
  Resource* resource = nullptr;  // a resource ref
  bool counted = false;          // the ref is linked: a counted handle
  uint32_t integer = 0;          // object references and other integers, unsigned
};

struct MapObjectShapes {
  std::vector<cpShape*> shapes;  // in the object's shape order; a chain gives its segments
  std::vector<MapShapeProperty> properties;
};

// The shapes of every object of layer `layer` (only those named `objectName` when it is
// not null) or of object `object`, made on `body`. False when the map is not loaded or
// the index is outside it; objects without shapes give nothing.
bool makeMapLayerShapes(Resource* map, uint32_t layer, const std::string* objectName, cpBody* body,
                        std::vector<MapObjectShapes>& out);
bool makeMapObjectShapes(Resource* map, uint32_t object, cpBody* body, std::vector<MapObjectShapes>& out);

}  // namespace qv
