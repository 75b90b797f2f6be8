/*
 * Turns one object of a Tiled map into a qv::MapSourceObject. The object is first merged with its
 * template, so every later check and read sees the combined values; its outline then becomes
 * shapes, and its properties are read last. Outline points stay relative to the object, y down,
 * until they are turned about its position and flipped into y-up map coordinates, so the polygon
 * tests run on engine coordinates and messages flip y back. The reading passed in supplies the
 * JSON access, the template files and the map height, and collects the classes and warnings.
 */
#include "tiled_objects.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "polygon_pieces.h"
#include "tiled_outline.h"

namespace qvpack {
namespace {
namespace fs = std::filesystem;

// An object made from a template takes the template's object, then its own members;
// properties are merged by name, its own winning.
Json::Value withTemplate(const TiledObjectReading& reading, const Json::Value& source, const std::string& where) {
  const TiledJson& json = reading.json;
  if (!source.isMember("template")) return source;
  const std::string relative = json.text(source, "template", where);
  const std::string extension = fs::path(relative).extension().string();
  if (extension != ".tj" && extension != ".json")
    json.refuse(where + ".template", "templates saved as " + extension + " cannot be read: export the map with "
                                     "--detach-templates, or save the template as JSON (.tj)");
  const auto [file, root] = reading.readTemplate(relative);
  Json::Value merged = json.object(root["object"], file + ": object");
  // Members are replaced whole: a template of width 32 and height 16 with an object giving only
  // width 64 makes 64 x 16. Properties are left out here because replacing their list would lose
  // the inherited ones.
  for (const std::string& key : source.getMemberNames())
    if (key != "template" && key != "properties") merged[key] = source[key];
  Json::Value properties = merged["properties"].isArray() ? merged["properties"] : Json::Value(Json::arrayValue);
  const Json::Value& own = json.list(source, "properties", where);
  for (const Json::Value& property : own) {
    bool replaced = false;
    for (Json::Value& inherited : properties)
      if (inherited.isObject() && property.isObject() && inherited.get("name", "") == property.get("name", "")) {
        // The whole entry is replaced, so its type changes along with its value, and it keeps the
        // template's place in the list: a=1, b=2 overlaid with b=5, c=3 gives a=1, b=5, c=3.
        inherited = property;
        replaced = true;
      }
    if (!replaced) properties.append(property);
  }
  if (!properties.empty()) merged["properties"] = properties;
  return merged;
}

// A piece thinner than thinPiece is named by the object and the piece's middle in
// Tiled's own coordinates (y down), so the author can find it in the editor.
void warnOfThinPieces(const TiledObjectReading& reading, const std::vector<Outline>& pieces, const std::string& where,
                      const std::string& name) {
  for (const Outline& piece : pieces) {
    const double thickness = pieceThickness(piece);
    if (thickness >= thinPiece) continue;
    double x = 0, y = 0;
    // The mean of the corners, not the centre of area; it only has to lead the author to the
    // piece.
    for (const OutlinePoint& p : piece) x += p.x / double(piece.size()), y += p.y / double(piece.size());
    char text[320];
    std::snprintf(text, sizeof text,
                  "the polygon%s%s%s is cut into convex pieces for physics, and the one around (%.0f, %.0f) is %.1f "
                  "pixels thick: a body moving more than its half size plus %.1f pixels a step passes through it. "
                  "Move the corners that make it further apart, or draw that part as an object of its own",
                  name.empty() ? "" : " '", name.c_str(), name.empty() ? "" : "'", x, reading.mapHeight - y, thickness,
                  thickness / 2);
    reading.warn(where + ".polygon", text);
  }
}

}  // namespace

// The offsets are in Tiled's y-down pixels and are added before the flip. `where` is the object's
// JSON path, which starts the path of each refusal and warning.
qv::MapSourceObject readTiledObject(const TiledObjectReading& reading, const Json::Value& given, double offsetX,
                                    double offsetY, const std::string& where) {
  const TiledJson& json = reading.json;
  // The flip is its own inverse: with a map height of 320, y 100 becomes 220, and 220 becomes 100
  // again in messages.
  auto toEngine = [&](double px, double py) { return OutlinePoint{px, reading.mapHeight - py}; };
  const Json::Value source = withTemplate(reading, json.object(given, where), where);
  // Tested on the merged object, so a tile or text object that comes from a template is refused
  // too.
  if (source.isMember("gid"))
    json.refuse(where + ".gid", "tile objects cannot be carried: replace it by a point or rectangle object, keeping the tile id as a property");
  if (source.isMember("text"))
    json.refuse(where + ".text", "text objects cannot be carried: draw the text with a Text from a script");
  qv::MapSourceObject object;
  object.name = json.text(source, "name", where);
  object.className = json.text(source, "class", where);
  const char* classKey = "class";
  if (object.className.empty()) {
    object.className = json.text(source, "type", where);
    classKey = "type";
  }
  // A class the template gives is named at the object's template.
  reading.classed(object.className, where + "." + (given.isMember(classKey) ? classKey : "template"));
  const double x = offsetX + json.number(source, "x", where), y = offsetY + json.number(source, "y", where);
  const double w = json.number(source, "width", where), h = json.number(source, "height", where);
  const double turn = json.number(source, "rotation", where) * M_PI / 180;
  // The position is the point the object turns about, and the size is stored unturned; here the
  // rotation enters only the shapes' coordinates.
  const OutlinePoint at = toEngine(x, y);
  object.x = float(at.x);
  object.y = float(at.y);
  object.width = float(w);
  object.height = float(h);
  // Tiled turns objects clockwise about their position, in its y-down space.
  auto place = [&](double px, double py) {
    // With y down this turns clockwise on screen: at 90 degrees (10, 0) becomes (0, 10), straight
    // below the position.
    const double rx = px * std::cos(turn) - py * std::sin(turn), ry = px * std::sin(turn) + py * std::cos(turn);
    return toEngine(x + rx, y + ry);
  };
  auto outline = [&](const Outline& points, uint8_t kind) {
    Outline placed;
    // Spare corners go only from polygons; a chain keeps each point in the order drawn.
    for (const OutlinePoint& point : kind == qv::MAP_SHAPE_POLYGON ? withoutSpareCorners(points) : points)
      placed.push_back(place(point.x, point.y));
    std::vector<Outline> pieces;
    if (kind == qv::MAP_SHAPE_POLYGON) {
      // The flip mirrors the outline and authors may draw either way round, so the direction is
      // settled only after placing.
      turnCounterClockwise(placed);
      // The engine makes each polygon as one convex shape: a concave outline goes as
      // the convex pieces that together cover it, so bodies meet the edges Tiled draws.
      if (concave(placed)) {
        OutlinePoint touch{};
        // Tested before crossing edges, so that the refusal can name the point to move.
        if (touchesItself(placed, touch)) {
          char text[256];
          std::snprintf(text, sizeof text,
                        "the polygon touches itself at (%g, %g), which no physics shape can: split the outline there "
                        "into two polygons, or move that point",
                        touch.x, reading.mapHeight - touch.y);
          json.refuse(where + ".polygon", text);
        }
        // Only an outline without crossing edges is cut; pieces left empty, by a crossing or by a
        // cut that yields none, lead to the refusal below.
        if (!edgesCross(placed)) pieces = convexPieces(placed);
        if (pieces.empty())
          json.refuse(where + ".polygon", "a polygon whose edges cross cannot be a physics shape: untangle its outline");
        warnOfThinPieces(reading, pieces, where, object.name);
      }
    }
    // Still empty means a chain or a convex polygon, which goes whole as one shape.
    if (pieces.empty()) pieces.push_back(std::move(placed));
    for (const Outline& piece : pieces) {
      qv::MapSourceShape shape;
      shape.kind = kind;
      for (const OutlinePoint& p : piece) {
        // Narrowed to float only here, after the turning and cutting were done in double.
        shape.coordinates.push_back(float(p.x));
        shape.coordinates.push_back(float(p.y));
      }
      object.shapes.push_back(std::move(shape));
    }
  };
  auto points = [&](const char* key) {
    Outline read;
    const Json::Value& list = json.list(source, key, where);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const std::string at = TiledJson::item(TiledJson::path(where, key), i);
      const Json::Value& point = json.object(list[i], at);
      read.push_back({json.number(point, "x", at), json.number(point, "y", at)});
    }
    return read;
  };
  // The order matters: an ellipse also has a width and height, so the rectangle must come last as
  // the fallback.
  if (json.flag(source, "point", where, false)) {
    // no outline
  } else if (json.flag(source, "ellipse", where, false)) {
    if (w == h) {
      // The centre is placed like any point, since the turn is about the object's position. A 32 x
      // 32 circle at (100, 50), unturned in a map 320 high, gives radius 16 and centre (116, 254).
      const OutlinePoint centre = place(w / 2, h / 2);
      object.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {float(w / 2), float(centre.x), float(centre.y)}});
    } else if (w > 0 && h > 0) {
      outline(ellipsePoints(w, h), qv::MAP_SHAPE_POLYGON);
    }
  } else if (source.isMember("polygon")) {
    outline(points("polygon"), qv::MAP_SHAPE_POLYGON);
  } else if (source.isMember("polyline")) {
    outline(points("polyline"), qv::MAP_SHAPE_CHAIN);
  } else if (w > 0 && h > 0) {
    // Without a positive width and height the object keeps its position but gets no shape.
    outline({{0, 0}, {w, 0}, {w, h}, {0, h}}, qv::MAP_SHAPE_POLYGON);
  }
  object.properties = reading.properties(source, where);
  return object;
}

}  // namespace qvpack
