#pragma once
// Maps for the tile-map tests: a small map with every kind of content, written through
// the Map writer into a folder game source.

#include <string>

#include "io/binary_coding.h"
#include "io/stream.h"
#include "maps/map_file.h"
#include "maps/map_kinds.h"
#include "resources/resource_key.h"
#include "support/engine_run.h"

namespace qvtest {

inline std::string packedBlock(const std::string& data) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  writeCompressedBlock(out, data, qv::mapBlockMask, qv::mapBlockShift, false);
  return writer->text();
}

inline void writeMapFile(const std::filesystem::path& folder, const std::string& name, const qv::MapSource& map) {
  std::string block;
  if (!qv::writeMapBlock(map, block)) throw std::runtime_error("map too large");
  writeFile(folder / qv::hashResourceKey(qv::mapKeyString(name)), packedBlock(block));
}

inline qv::MapSourceProperty mapProperty(const std::string& name, uint8_t type) {
  qv::MapSourceProperty property;
  property.name = name;
  property.type = type;
  return property;
}

// "World": layer 0 "actors" (class Crowd, speed 2) with the classed object "door" (a
// circle), the class-less "hero" (a polygon, friction 0.7) and an unnamed, class-less
// object; layers 1 and 2 both named "a" (1 holds a grid image and a named image, 2 has
// the class Phantom, which names no Script); layer 3 unnamed and class-less, with
// "ghost". Map properties: title, a property "width" (99, which the fixed key
// overrides), hero (an object reference), music (a counted Audio ref) and pic (an Image
// ref without link).
inline qv::MapSource worldMap() {
  qv::MapSource map;
  map.tileWidth = map.tileHeight = 16;
  map.width = 40;
  map.height = 23;
  map.className = "World";
  qv::MapSourceProperty title = mapProperty("title", qv::MAP_PROPERTY_STRING);
  title.text = "level one";
  qv::MapSourceProperty width = mapProperty("width", qv::MAP_PROPERTY_FLOAT);
  width.number = 99;
  qv::MapSourceProperty hero = mapProperty("hero", qv::MAP_PROPERTY_OBJECT);
  hero.integer = 1;
  qv::MapSourceProperty music = mapProperty("music", qv::MAP_PROPERTY_RESOURCE);
  music.ref = 0;
  qv::MapSourceProperty pic = mapProperty("pic", qv::MAP_PROPERTY_RESOURCE);
  pic.ref = 1;
  map.properties = {title, width, hero, music, pic};
  map.refs = {{"Audio", "theme.opus", true}, {"Image", "x.png", false}};

  qv::MapSourceLayer actors;
  actors.name = "actors";
  actors.className = "Crowd";
  qv::MapSourceProperty speed = mapProperty("speed", 9);
  speed.integer = 2;
  actors.properties = {speed};
  qv::MapSourceObject door;
  door.name = "door";
  door.className = "Door";
  door.x = 16;
  door.y = 32;
  door.width = door.height = 16;
  door.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {8, 16, 32}});
  qv::MapSourceObject heroObject;
  heroObject.name = "hero";
  heroObject.x = 48;
  heroObject.width = heroObject.height = 10;
  heroObject.shapes.push_back({qv::MAP_SHAPE_POLYGON, {0, 0, 10, 0, 10, 10, 0}});
  qv::MapSourceProperty friction = mapProperty("friction", qv::MAP_PROPERTY_FLOAT);
  friction.number = 0.7f;
  qv::MapSourceProperty target = mapProperty("target", qv::MAP_PROPERTY_OBJECT);
  target.integer = 0;
  heroObject.properties = {friction, target};
  qv::MapSourceObject unmarked;
  actors.objects = {door, heroObject, unmarked};

  qv::MapSourceLayer a1;
  a1.name = "a";
  a1.images = {{0, 0, 0, ""}, {5, 6, qv::namedImageGrid, "sky.png"}};
  qv::MapSourceLayer a2;
  a2.name = "a";
  a2.className = "Phantom";
  a2.shapes.push_back({qv::MAP_SHAPE_CHAIN, {0, 0, 8, 0, 8, 8, 16, 8}});
  qv::MapSourceLayer hidden;
  qv::MapSourceObject ghost;
  ghost.name = "ghost";
  hidden.objects = {ghost};
  map.layers = {actors, a1, a2, hidden};
  map.tilesets = {{4, "tiles"}};
  map.grids.push_back({2, 1, 32, 16, 1, {1, 2}});
  return map;
}

}  // namespace qvtest
