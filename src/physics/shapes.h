#pragma once
// Collision shapes made from shape tables, their Shape objects and their attachment to a
// body. Game thread only.
//
// A shape is made at once and attached later by the call queue: until the queued
// attachShapesToBody runs it is pending on its body's record and in no space; once
// attached it is in the space exactly while its body is. Its Chipmunk user data is the
// registry reference of its Shape object, which keeps the object alive until the shape
// is freed.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

#include <cstdint>
#include <vector>

namespace qv {

enum ShapeKind : uint8_t { SHAPE_CIRCLE = 0, SHAPE_CHAIN = 1, SHAPE_EDGE = 2, SHAPE_POLYGON = 3, SHAPE_BOX = 4 };

constexpr double kDefaultCircleRadius = 8.0;
constexpr double kDefaultSegmentRadius = 0.5;  // edges and chains
constexpr double kDefaultShapeFriction = 0.2;
constexpr double kDefaultShapeDensity = 1.0;

// count - 1 segments through the points (none for fewer than 2), each told its
// neighbours; a chain whose last point equals its first is smooth where it closes.
// Sets no friction, density or Lua object.
void addSegmentChain(cpBody* body, const cpVect* points, uint32_t count, double radius, std::vector<cpShape*>& out);

// The shapes of the shape table at `index` (read by index 1..#t, raw), appended to `out`.
// Tables that make nothing change nothing; numbers that are not finite or beyond
// kShapeNumberLimit make the table make nothing. The stack is left as it was.
void parseShapeTable(lua_State* L, int index, cpBody* body, std::vector<cpShape*>& out);

// Gives a new shape the default friction and density, makes its Shape object (the shell
// at `shellIndex`, 0 for none, assigned through the class), takes the object's registry
// reference as the shape's user data and notes the shape as pending on its body's
// record. Pushes the object. Raises "invalid class shell" before touching the shape when
// the shell has a metatable.
void pushNewShapeObject(lua_State* L, cpShape* shape, int shellIndex);

// The queued attach: (list of Shape objects). Each shape joins its body's shapes and,
// when the body is active, the space.
int attachShapesToBody(lua_State* L);
// The queued destroy: (Shape object).
int destroyShapeNow(lua_State* L);

}  // namespace qv
