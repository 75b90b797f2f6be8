/*
 * Turns the circles, polygons and chains of a loaded map's objects into Chipmunk shapes on the
 * caller's body. Both entry points go through withLoadedMap, which holds the map's mutex while a
 * lambda walks the data, and makeShapes converts one object at a time. Results leave as copies, so
 * nothing in them points into the map's own arrays once the lock is gone. The shapes of one call
 * are last handed on together as one outline.
 */
#include "maps/map_shapes.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "maps/tile_map.h"
#include "physics/chipmunk_guard.h"
#include "physics/outline_pieces.h"
#include "physics/shapes.h"
#include "resources/resource_registry.h"

namespace qv {
namespace {

// The debug build of Chipmunk aborts on values that are not finite: a damaged map
// makes no shape of them.
bool saneCoordinates(const MapShape& shape) {
  for (uint16_t i = 0; i < shape.count; ++i)
    if (!isShapeNumber(shape.coordinates[i])) return false;
  return true;
}

// The polygons of the objects made in one call are the pieces of one outline: a floor
// drawn as several objects side by side meets a body as one floor, not as shapes whose
// faces at the joins push it back.
void rememberAsOneOutline(const std::vector<MapObjectShapes>& made) {
  std::vector<cpShape*> shapes;
  for (const MapObjectShapes& object : made) shapes.insert(shapes.end(), object.shapes.begin(), object.shapes.end());
  rememberOutlinePieces(shapes, 0);
}

// Shapes come first, and properties are copied only if at least one shape was made. A shape that
// fails its checks is passed over and the object's other shapes are still tried.
void makeShapes(const TileMap& map, const MapObject& object, cpBody* body, MapObjectShapes& out) {
  for (uint16_t k = 0; k < object.shapeCount; ++k) {
    const MapShape& shape = map.shapes[object.firstShape + k];
    if (!saneCoordinates(shape)) continue;
    const double* c = shape.coordinates;
    // Polygons and chains store x, y pairs: 8 coordinates give 4 points, and the division drops an
    // odd last one.
    const uint32_t points = shape.count / 2;
    switch (shape.kind) {
      case MAP_SHAPE_CIRCLE:
        // The radius comes before the centre: 5, 10, 20 is a circle of radius 5 around (10, 20).
        if (shape.count >= 3 && c[0] >= 0) keepSaneShape(cpCircleShapeNew(body, c[0], cpv(c[1], c[2])), out.shapes);
        break;
      case MAP_SHAPE_POLYGON: {
        if (points < 3) break;
        std::vector<cpVect> vertices(points);
        for (uint32_t i = 0; i < points; ++i) vertices[i] = cpv(c[2 * i], c[2 * i + 1]);
        // The raw call takes the vertices as they stand, without building a convex hull, and
        // Chipmunk copies them, so the local vector may go.
        keepSaneShape(cpPolyShapeNewRaw(body, int(points), vertices.data(), 0), out.shapes);
        break;
      }
      case MAP_SHAPE_CHAIN: {
        std::vector<cpVect> vertices(points);
        for (uint32_t i = 0; i < points; ++i) vertices[i] = cpv(c[2 * i], c[2 * i + 1]);
        std::vector<cpShape*> segments;
        addSegmentChain(body, vertices.data(), points, kDefaultSegmentRadius, segments);
        for (cpShape* segment : segments) keepSaneShape(segment, out.shapes);
        break;
      }
      default:
        break;
    }
  }
  // Leaving here keeps the properties empty too; both callers drop an object that has no shapes.
  if (out.shapes.empty()) return;
  const MapPropertyList& list = object.properties;
  for (uint16_t i = 0; i < list.count; ++i) {
    MapShapeProperty property;
    // Names, types and values are parallel arrays sharing the index i. Assigning to std::string
    // copies the characters out of the map's blob.
    property.name = list.names[i].name;
    property.type = list.types[i];
    const MapPropertySlot& value = list.values[i];
    switch (property.type) {
      case MAP_PROPERTY_FLOAT: property.number = value.number; break;
      case MAP_PROPERTY_BOOL: property.boolean = value.boolean; break;
      case MAP_PROPERTY_STRING: property.text = value.string; break;
      case MAP_PROPERTY_COLOUR: std::memcpy(property.colour, value.colour, 4); break;
      case MAP_PROPERTY_RESOURCE:
        // Both fields are taken out of the ref, since the ref itself belongs to the map. No
        // reference is counted here.
        property.resource = value.ref->resource;
        property.counted = value.ref->dependency;
        break;
      // The cast makes a stored -1 come out as 4294967295.
      default: property.integer = uint32_t(value.integer); break;
    }
    out.properties.push_back(std::move(property));
  }
}

// The state is tested under the same lock that covers the walk, so the data cannot be found loaded
// and then read unguarded.
template <class Walk>
bool withLoadedMap(Resource* map, Walk&& walk) {
  std::lock_guard lock(map->mutex);
  if (map->state != ResourceState::Loaded || map->loadedData == nullptr) return false;
  return walk(*static_cast<const TileMap*>(map->loadedData));
}

}  // namespace

bool makeMapLayerShapes(Resource* map, uint32_t layer, const std::string* objectName, cpBody* body,
                        std::vector<MapObjectShapes>& out) {
  return withLoadedMap(map, [&](const TileMap& data) {
    if (layer >= data.layerCount) return false;
    const MapLayer& entry = data.layers[layer];
    for (uint32_t k = 0; k < entry.objectCount; ++k) {
      const MapObject& object = data.objects[entry.firstObject + k];
      // Names need not be unique: every object of the layer with an equal name is taken.
      if (objectName != nullptr && *objectName != object.name) continue;
      MapObjectShapes made;
      makeShapes(data, object, body, made);
      if (!made.shapes.empty()) out.push_back(std::move(made));
    }
    // This takes in all of out, so entries the caller had already put there would join the same
    // outline.
    rememberAsOneOutline(out);
    return true;
  });
}

// The index runs over the whole map's objects, not those of one layer. An object without shapes
// returns true and leaves out as it was.
bool makeMapObjectShapes(Resource* map, uint32_t object, cpBody* body, std::vector<MapObjectShapes>& out) {
  return withLoadedMap(map, [&](const TileMap& data) {
    if (object >= data.objectCount) return false;
    MapObjectShapes made;
    makeShapes(data, data.objects[object], body, made);
    if (made.shapes.empty()) return true;
    rememberOutlinePieces(made.shapes, 0);
    out.push_back(std::move(made));
    return true;
  });
}

}  // namespace qv
