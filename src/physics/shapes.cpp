/*
 * Turns Lua shape tables into Chipmunk shapes and carries each shape through its life on a body.
 * Parsing appends the shapes to the caller's vector; pushNewShapeObject then wraps one in a Lua
 * object and puts it on its body record's pending list. Attaching moves it from there to the
 * record's shapes and, if the body is in use, into the space. Destroying takes it out of the space
 * and its list before freeing it. Both of these steps return early when deferWhileLocked takes the
 * call.
 */
#include "physics/shapes.h"

#include <algorithm>

#include "core/log.h"
#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/decomposition.h"
#include "physics/outline_pieces.h"
#include "physics/physics_space.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/lua_numbers.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Items of a shape table: raw element `i` as a number (anything else 0).
double itemNumber(lua_State* L, int table, lua_Integer i) {
  // Raw access runs no __index metamethod, so reading an item cannot call script code.
  lua_rawgeti(L, table, i);
  const double value = lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 1);
  return value;
}

// Point i comes from items first + 2i and first + 2i + 1, so two points from item 2 use items 2 to
// 5. On false the vector is only partly filled and must not be used.
bool readPoints(lua_State* L, int table, lua_Integer first, uint32_t count, std::vector<cpVect>& points) {
  points.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const double x = itemNumber(L, table, first + 2 * i);
    const double y = itemNumber(L, table, first + 2 * i + 1);
    if (!isShapeNumber(x) || !isShapeNumber(y)) return false;
    points[i] = cpv(x, y);
  }
  return true;
}

void parseTable(lua_State* L, int table, cpBody* body, std::vector<cpShape*>& out) {
  const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, table));
  if (length < 1) return;
  lua_rawgeti(L, table, 1);
  // The type is tested, not convertibility, so a numeric string such as "0" is no kind.
  const bool kindIsNumber = lua_type(L, -1) == LUA_TNUMBER;
  const double kindNumber = lua_tonumber(L, -1);
  lua_pop(L, 1);
  if (!kindIsNumber || !std::isfinite(kindNumber)) return;
  // Only the low byte counts: 257 becomes 1, a chain. Infinity and NaN are turned away before the
  // conversion.
  const auto kind = static_cast<uint8_t>(luaToInteger<int64_t>(kindNumber) & 0xFF);
  if (kind > SHAPE_BOX) return;

  // The key "radius" replaces the kind's default; -1 means the default too.
  lua_getfield(L, table, "radius");
  // Only nil counts as a missing key. Any other value that is not a number reads as 0 and is used
  // as a radius of 0.
  bool useKey = !lua_isnil(L, -1);
  const double keyRadius = lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 1);
  if (useKey && keyRadius == -1.0) useKey = false;
  // A negative radius gives every kind a negative area and mass: a body that hangs in the
  // air and reports a negative area. No shape is made of it.
  if (useKey && (!isShapeNumber(keyRadius) || keyRadius < 0.0)) return;
  auto radiusOr = [&](double fallback) { return useKey ? keyRadius : fallback; };

  switch (kind) {
    case SHAPE_CIRCLE: {
      double r = kDefaultCircleRadius;
      // Radius and centre are each optional: {0, 12, 5} is a circle of radius 12 at (5, 0).
      if (length >= 2) {
        r = itemNumber(L, table, 2);
        if (r == -1.0) r = kDefaultCircleRadius;
      }
      const double x = length >= 3 ? itemNumber(L, table, 3) : 0.0;
      const double y = length >= 4 ? itemNumber(L, table, 4) : 0.0;
      r = radiusOr(r);
      // Tested after the key has had its say, so a bad radius in item 2 does no harm when the key
      // replaces it: {0, -5, radius = 3} has radius 3.
      if (!isShapeNumber(r) || r < 0.0 || !isShapeNumber(x) || !isShapeNumber(y)) return;
      keepSaneShape(cpCircleShapeNew(body, r, cpv(x, y)), out);
      return;
    }
    case SHAPE_EDGE: {
      if (length < 5) return;
      std::vector<cpVect> points;
      if (!readPoints(L, table, 2, 2, points)) return;
      const double r = radiusOr(kDefaultSegmentRadius);
      keepSaneShape(cpSegmentShapeNew(body, points[0], points[1], r), out);
      return;
    }
    case SHAPE_CHAIN:
    case SHAPE_POLYGON: {
      // Two items make a point after the kind, and an odd one left over is ignored: 8 items give 7
      // / 2 = 3 points. The cap keeps the count within uint32_t.
      const auto count = static_cast<uint32_t>(std::min<lua_Integer>((length - 1) / 2, UINT32_MAX));
      if (count < (kind == SHAPE_CHAIN ? 2u : 3u)) return;
      std::vector<cpVect> points;
      if (!readPoints(L, table, 2, count, points)) return;
      if (kind == SHAPE_CHAIN)
        addSegmentChain(body, points.data(), count, radiusOr(kDefaultSegmentRadius), out);
      else
        decomposePolygon(body, count, points.data(), radiusOr(0.0), out);
      return;
    }
    case SHAPE_BOX: {
      if (length < 5) return;
      std::vector<cpVect> corners;
      if (!readPoints(L, table, 2, 2, corners)) return;
      const double x1 = corners[0].x, y1 = corners[0].y, x2 = corners[1].x, y2 = corners[1].y;
      // The corners go round the outline so that no edges cross: (0, 0) and (4, 2) give (0, 0),
      // (0, 2), (4, 2), (4, 0). Swapping the corners along one axis alone reverses the direction.
      const cpVect box[4] = {cpv(x1, y1), cpv(x1, y2), cpv(x2, y2), cpv(x2, y1)};
      decomposePolygon(body, 4, box, radiusOr(0.0), out);
      return;
    }
  }
}

int attachLater(lua_State* L) { return attachShapesToBody(L); }

}  // namespace

void addSegmentChain(cpBody* body, const cpVect* points, uint32_t count, double radius, std::vector<cpShape*>& out) {
  if (count < 2) return;
  const uint32_t n = count;
  // Exact comparison: a last point that is off by a rounding error leaves the chain open.
  const bool closed = points[n - 1].x == points[0].x && points[n - 1].y == points[0].y;
  for (uint32_t i = 1; i < n; ++i) {
    cpShape* segment = cpSegmentShapeNew(body, points[i - 1], points[i], radius);
    if (segment == nullptr) continue;
    // A neighbour equal to the segment's own end point tells Chipmunk there is none.
    cpVect previous = i >= 2 ? points[i - 2] : points[0];
    cpVect next = i + 1 < n ? points[i + 1] : points[n - 1];
    // For points A, B, C, A the first segment, A-B, gets C as its previous point, and the last,
    // C-A, gets B as its next.
    if (closed && i == 1) previous = points[n - 2];
    if (closed && i == n - 1) next = points[1];
    cpSegmentShapeSetNeighbors(segment, previous, next);
    keepSaneShape(segment, out);
  }
}

void parseShapeTable(lua_State* L, int index, cpBody* body, std::vector<cpShape*>& out) {
  const int top = lua_gettop(L);
  // A relative index would point elsewhere once parsing pushes values.
  index = lua_absindex(L, index);
  if (lua_istable(L, index)) parseTable(L, index, body, out);
  lua_settop(L, top);
}

void pushNewShapeObject(lua_State* L, cpShape* shape, int shellIndex) {
  guardSetFriction(shape, kDefaultShapeFriction);
  guardSetDensity(shape, kDefaultShapeDensity);
  newHandle(L, "Shape", shape);
  newClassInstance(L, "Shape", shellIndex);
  // luaL_ref pops what it refers to, so a copy is given up and the object stays on top for the
  // caller.
  lua_pushvalue(L, -1);
  cpShapeSetUserData(shape, userDataOfRef(luaL_ref(L, LUA_REGISTRYINDEX)));
  if (BodyRecord* record = recordOf(cpShapeGetBody(shape))) record->pendingShapes.push_back(shape);
}

int attachShapesToBody(lua_State* L) {
  lua_settop(L, 1);
  if (deferWhileLocked(L, attachLater, 1)) return 0;
  if (!lua_istable(L, 1)) return 0;
  const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, 1));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    // An element that is not a table puts nil in the handle's place, which leaves the verdict to
    // checkPhysicsHandle and keeps two values on the stack for the pop.
    if (lua_istable(L, -1))
      lua_getfield(L, -1, "V_");
    else
      lua_pushnil(L);
    auto* shape = static_cast<cpShape*>(checkPhysicsHandle(L, -1, "Shape", 1));
    lua_pop(L, 2);
    BodyRecord* record = recordOf(cpShapeGetBody(shape));
    if (record == nullptr) continue;
    // An element listed twice, or attached already, is attached once.
    if (!eraseFirst(record->pendingShapes, shape)) continue;
    record->shapes.push_back(shape);
    // With blobRef 0 the shape is only listed on the record. The space test matters because
    // Chipmunk does not allow a shape to be added twice.
    if (record->blobRef != 0 && cpShapeGetSpace(shape) == nullptr) {
      // Must come first: cpSpaceAddShape works out the shape's bounding box from the body's
      // transform.
      repairMotion(record->chipmunkBody);
      cpSpaceAddShape(physicsState.physicsSpace, shape);
      massChanged(record);
    }
  }
  return 0;
}

int destroyShapeNow(lua_State* L) {
  lua_settop(L, 1);
  if (deferWhileLocked(L, destroyShapeNow, 1)) return 0;
  if (lua_istable(L, 1))
    lua_getfield(L, 1, "V_");
  else
    lua_pushnil(L);
  auto* shape = static_cast<cpShape*>(checkPhysicsHandle(L, -1, "Shape", 1));
  lua_pop(L, 1);
  // Fetched while the shape still exists, since the record is used again after the shape is freed.
  BodyRecord* record = recordOf(cpShapeGetBody(shape));
  if (cpShapeGetSpace(shape) != nullptr) {
    if (record != nullptr) repairMotion(record->chipmunkBody);
    // A freed shape left in the space would be a dangling pointer in its index.
    cpSpaceRemoveShape(cpShapeGetSpace(shape), shape);
  }
  // The pending list is searched only when the shape was not among the attached ones.
  if (record != nullptr && !eraseFirst(record->shapes, shape)) eraseFirst(record->pendingShapes, shape);
  // Needs the reference stored in the shape, so it has to run before cpShapeFree.
  invalidateReferencedObject(L, refOfUserData(cpShapeGetUserData(shape)));
  forgetOutlinePiece(shape);
  cpShapeFree(shape);
  if (record != nullptr) massChanged(record);
  runDeferredChanges(L);
  return 0;
}

}  // namespace qv
