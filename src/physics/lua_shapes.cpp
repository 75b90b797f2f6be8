#include "physics/lua_shapes.h"

#include <vector>

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/lua_physics_common.h"
#include "physics/lua_queries.h"
#include "physics/shapes.h"
#include "script/call_queue.h"
#include "script/class_system.h"
#include "script/protected_call.h"

namespace qv {
namespace {

cpShape* shapeOfHandle(lua_State* L) { return static_cast<cpShape*>(checkPhysicsHandle(L, 1, "Shape")); }

// A change of a shape's mass makes Chipmunk recompute its body's mass from the shapes;
// the mass and moment the script gave the body still hold.
void keepStoredValues(cpShape* shape) {
  if (BodyRecord* record = recordOf(cpShapeGetBody(shape))) massChanged(record);
}

int getFriction(lua_State* L) {
  lua_pushnumber(L, cpShapeGetFriction(shapeOfHandle(L)));
  return 1;
}
int setFriction(lua_State* L) {
  guardSetFriction(shapeOfHandle(L), numberArg(L, 2));
  return 0;
}

int getBounce(lua_State* L) {
  lua_pushnumber(L, cpShapeGetElasticity(shapeOfHandle(L)));
  return 1;
}
int setBounce(lua_State* L) {
  guardSetElasticity(shapeOfHandle(L), numberArg(L, 2));
  return 0;
}

int getSurfaceVelocity(lua_State* L) { return pushVect(L, cpShapeGetSurfaceVelocity(shapeOfHandle(L))); }
int setSurfaceVelocity(lua_State* L) {
  guardSetSurfaceVelocity(shapeOfHandle(L), vectorArg(L, 2));
  return 0;
}

int getDensity(lua_State* L) {
  // Chipmunk divides the shape's mass by its area: a shape of no area has no density.
  cpShape* shape = shapeOfHandle(L);
  lua_pushnumber(L, cpShapeGetArea(shape) != 0.0 ? cpShapeGetDensity(shape) : 0.0);
  return 1;
}
int setDensity(lua_State* L) {
  cpShape* shape = shapeOfHandle(L);
  if (guardSetDensity(shape, numberArg(L, 2))) keepStoredValues(shape);
  return 0;
}

int getMass(lua_State* L) {
  lua_pushnumber(L, cpShapeGetMass(shapeOfHandle(L)));
  return 1;
}
int setMass(lua_State* L) {
  cpShape* shape = shapeOfHandle(L);
  if (guardSetShapeMass(shape, numberArg(L, 2))) keepStoredValues(shape);
  return 0;
}

int getIsSensor(lua_State* L) {
  lua_pushboolean(L, cpShapeGetSensor(shapeOfHandle(L)));
  return 1;
}
int setIsSensor(lua_State* L) {
  cpShapeSetSensor(shapeOfHandle(L), lua_toboolean(L, 2));
  return 0;
}

int getBody(lua_State* L) {
  pushBodyObject(L, recordOf(cpShapeGetBody(shapeOfHandle(L))));
  return 1;
}

}  // namespace

int luaAddShapes(lua_State* L) {
  lua_settop(L, 3);
  BodyRecord* record = checkBodyObject(L, 1);
  // The shell is checked before any shape exists, so a refused shell leaves nothing behind.
  if (lua_istable(L, 3) && lua_getmetatable(L, 3)) raiseScriptError(L, "invalid class shell");
  std::vector<cpShape*> made;
  cpBody* body = record->chipmunkBody;
  if (isPlainTable(L, 2)) {
    // Every entry that is a table: the sequence by index, so a list's shapes come in list
    // order, then the other keys in traversal order.
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, 2));
    for (lua_Integer i = 1; i <= count; ++i) {
      if (lua_rawgeti(L, 2, i) == LUA_TTABLE) parseShapeTable(L, -1, body, made);
      lua_pop(L, 1);
    }
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
      const bool inSequence = lua_isinteger(L, -2) && lua_tointeger(L, -2) >= 1 && lua_tointeger(L, -2) <= count;
      if (!inSequence && lua_istable(L, -1)) parseShapeTable(L, -1, body, made);
      lua_pop(L, 1);
    }
    parseShapeTable(L, 2, body, made);
  } else if (lua_istable(L, 2)) {
    parseShapeTable(L, 2, body, made);
  }

  lua_createtable(L, static_cast<int>(made.size()), 0);
  const int result = lua_gettop(L);
  const int shell = lua_istable(L, 3) ? 3 : 0;  // anything else is no shell
  for (size_t i = 0; i < made.size(); ++i) {
    pushNewShapeObject(L, made[i], shell);
    lua_rawseti(L, result, static_cast<lua_Integer>(i + 1));
  }
  lua_pushvalue(L, result);
  lua_pushcfunction(L, attachShapesToBody);
  queueCall(L, CALL_PHASE_BLOBS, 1);
  lua_settop(L, result);
  return 1;
}

int luaDestroyShape(lua_State* L) {
  queueWithAllArguments(L, destroyShapeNow);
  return 0;
}

void registerShapeClass(lua_State* L) {
  ClassDescriptor shape;
  shape.name = "Shape";
  addClassProperty(shape, "friction", getFriction, setFriction);
  addClassProperty(shape, "bounce", getBounce, setBounce);
  addClassProperty(shape, "surfaceVelocity", getSurfaceVelocity, setSurfaceVelocity);
  addClassProperty(shape, "density", getDensity, setDensity);
  addClassProperty(shape, "mass", getMass, setMass);
  addClassProperty(shape, "isSensor", getIsSensor, setIsSensor);
  addClassProperty(shape, "body", getBody, nullptr);
  addClassProperty(shape, "filter", getShapeFilter, setShapeFilter);
  addClassProperty(shape, "collideType", nullptr, setShapeCollideType);
  addClassProperty(shape, "collideWith", nullptr, setShapeCollideWith);
  addClassProperty(shape, "collideName", nullptr, setShapeCollideName);
  buildClassMetatable(shape, L);
}

}  // namespace qv
