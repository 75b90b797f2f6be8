/*
 * Lets Lua scripts create physics bodies, read and change them as properties, and push them about.
 * A property call finds the body record through the handle in argument 1, while the global
 * functions take the body's Lua object there and also serve as its methods. Reads ask Chipmunk
 * directly; most changes pass through a guard function first. Changes of place or angle are noted
 * in physicsState.MovedBodies, and changes of mass, moment or type refresh the body's links. A
 * body's record lives until its handle is finalised.
 */
#include "physics/lua_bodies.h"

#include "core/log.h"
#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/lua_physics_common.h"
#include "physics/physics_space.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/lua_numbers.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// The handle points to the BodyRecord, not to the Chipmunk body, so setters that also store a
// value or refresh links start from the record.
BodyRecord* bodyOfHandle(lua_State* L) { return static_cast<BodyRecord*>(checkPhysicsHandle(L, 1, "Body")); }
cpBody* chipmunkBodyOfHandle(lua_State* L) { return bodyOfHandle(L)->chipmunkBody; }

int getAngle(lua_State* L) {
  lua_pushnumber(L, cpBodyGetAngle(chipmunkBodyOfHandle(L)));
  return 1;
}
int setAngle(lua_State* L) {
  // Turned like a move: a static body's shapes are reindexed before the next step and
  // any body's before a query, so they collide and are found where they now are.
  cpBody* body = chipmunkBodyOfHandle(L);
  if (guardSetAngle(body, numberArg(L, 2))) physicsState.MovedBodies.push_back(body);
  return 0;
}

int getSpin(lua_State* L) {
  lua_pushnumber(L, cpBodyGetAngularVelocity(chipmunkBodyOfHandle(L)));
  return 1;
}
int setSpin(lua_State* L) {
  guardSetSpin(chipmunkBodyOfHandle(L), numberArg(L, 2));
  return 0;
}

int getIsActive(lua_State* L) {
  // Active means nothing more than being in a space.
  lua_pushboolean(L, cpBodyGetSpace(chipmunkBodyOfHandle(L)) != nullptr);
  return 1;
}

int getIsAwake(lua_State* L) {
  lua_pushboolean(L, !cpBodyIsSleeping(chipmunkBodyOfHandle(L)));
  return 1;
}
int setIsAwake(lua_State* L) {
  cpBody* body = chipmunkBodyOfHandle(L);
  // Lua truth applies: only nil and false ask for sleep, so the number 0 wakes the body.
  if (lua_toboolean(L, 2))
    cpBodyActivate(body);
  else
    guardSleep(body);  // sleeping is never enabled in the engine's space: refused
  return 0;
}

int getMass(lua_State* L) {
  lua_pushnumber(L, cpBodyGetMass(chipmunkBodyOfHandle(L)));
  return 1;
}
int setMass(lua_State* L) {
  BodyRecord* record = bodyOfHandle(L);
  const double mass = numberArg(L, 2);
  if (!isFinite(mass)) return 0;
  record->storedMass = mass;
  guardSetMass(record->chipmunkBody, mass);
  refreshLinksInSpace(record);
  return 0;
}

int getSpinResist(lua_State* L) {
  lua_pushnumber(L, cpBodyGetMoment(chipmunkBodyOfHandle(L)));
  return 1;
}
int setSpinResist(lua_State* L) {
  BodyRecord* record = bodyOfHandle(L);
  // NaN and minus infinity are dropped below, before the record or the body changes.
  const double moment = numberArg(L, 2);
  // math.huge is Chipmunk's own way to keep a body from turning: no torque or contact
  // turns it (a spin set by the script still does).
  if (!isFinite(moment) && moment != INFINITY) return 0;
  record->storedMoment = moment;
  if (moment != 0.0)
    guardSetMoment(record->chipmunkBody, moment);
  else
    guardAccumulateMass(record->chipmunkBody);  // back to what the shapes give
  // A turning link needs inverse moments whose sum is above 0. A moment of 50 gives 0.02, which is
  // enough even beside a static body's 0; math.huge gives 0, so the same link can no longer be
  // solved.
  refreshLinksInSpace(record);
  return 0;
}

int getArea(lua_State* L) {
  // A plain sum over the shapes: two overlapping shapes of area 100 give 200, and a body without
  // shapes gives 0.
  double area = 0.0;
  cpBodyEachShape(
      chipmunkBodyOfHandle(L), [](cpBody*, cpShape* shape, void* sum) { *static_cast<double*>(sum) += cpShapeGetArea(shape); },
      &area);
  lua_pushnumber(L, area);
  return 1;
}

int getBlob(lua_State* L) {
  BodyRecord* record = bodyOfHandle(L);
  // A reference of 0 stands for no blob and reads as nil.
  if (record->blobRef != 0)
    lua_rawgeti(L, LUA_REGISTRYINDEX, record->blobRef);
  else
    lua_pushnil(L);
  return 1;
}

int getType(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(cpBodyGetType(chipmunkBodyOfHandle(L))));
  return 1;
}
int setType(lua_State* L) {
  lua_settop(L, 2);
  // Chipmunk refuses a change of type while its space is locked. The stack is cut to the handle
  // and the value first, so the deferred call gets exactly these two arguments, and nothing is
  // read or changed before then.
  if (deferWhileLocked(L, setType, 2)) return 0;
  BodyRecord* record = bodyOfHandle(L);
  cpBody* body = record->chipmunkBody;
  const double number = numberArg(L, 2);
  if (!isFinite(number)) return 0;
  const auto type = luaToInteger<long long>(number);
  if (type == CP_BODY_TYPE_KINEMATIC) {
    // Chipmunk clears the motion of a body that stops being dynamic; a kinematic body
    // keeps moving as it did.
    const cpVect velocity = cpBodyGetVelocity(body);
    const double spin = cpBodyGetAngularVelocity(body);
    if (guardSetBodyType(body, type)) {
      guardSetVelocity(body, velocity);
      guardSetSpin(body, spin);
    }
  } else {
    // A body made static stays at rest, as Chipmunk clears its motion; one turned from kinematic
    // to dynamic keeps its velocity.
    guardSetBodyType(body, type);
  }
  // A link belongs in the space only while at least one of its bodies is dynamic, so a new type
  // can bring links in or take them out.
  refreshLinksInSpace(record);
  return 0;
}

int getX(lua_State* L) {
  lua_pushnumber(L, cpBodyGetPosition(chipmunkBodyOfHandle(L)).x);
  return 1;
}
int getY(lua_State* L) {
  lua_pushnumber(L, cpBodyGetPosition(chipmunkBodyOfHandle(L)).y);
  return 1;
}
// Writes the whole position back with one coordinate replaced: x = 50 on a body at (10, 20) moves
// it to (50, 20). Setting x and then y is therefore two moves, and can list the body twice.
void moveBody(lua_State* L, bool setX) {
  cpBody* body = chipmunkBodyOfHandle(L);
  cpVect position = cpBodyGetPosition(body);
  (setX ? position.x : position.y) = numberArg(L, 2);
  if (guardSetPosition(body, position)) physicsState.MovedBodies.push_back(body);
}
int setX(lua_State* L) {
  moveBody(L, true);
  return 0;
}
int setY(lua_State* L) {
  moveBody(L, false);
  return 0;
}

int getVx(lua_State* L) {
  lua_pushnumber(L, cpBodyGetVelocity(chipmunkBodyOfHandle(L)).x);
  return 1;
}
int getVy(lua_State* L) {
  lua_pushnumber(L, cpBodyGetVelocity(chipmunkBodyOfHandle(L)).y);
  return 1;
}
// The other part of the velocity is kept: vx = 0 turns (3, -5) into (0, -5).
void setVelocityPart(lua_State* L, bool setX) {
  cpBody* body = chipmunkBodyOfHandle(L);
  cpVect velocity = cpBodyGetVelocity(body);
  (setX ? velocity.x : velocity.y) = numberArg(L, 2);
  guardSetVelocity(body, velocity);
}
int setVx(lua_State* L) {
  setVelocityPart(L, true);
  return 0;
}
int setVy(lua_State* L) {
  setVelocityPart(L, false);
  return 0;
}

int finalizeBody(lua_State* L) {
  ObjectHandle* handle = toHandle(L, 1);
  if (handle == nullptr || handle->pointer == nullptr) return 0;
  auto* record = static_cast<BodyRecord*>(handle->pointer);
  // Cleared before the record is freed, so a second finalising finds null and returns instead of
  // freeing it again.
  handle->pointer = nullptr;
  freeBodyRecord(L, record);
  return 0;
}

}  // namespace

int luaSetPhysicsSpeed(lua_State* L) {
  const double speed = numberArg(L, 1);
  if (isFinite(speed)) physicsState.physicsSpeed = speed;
  return 0;
}

int luaSetGravity(lua_State* L) {
  // Without a space the call does nothing, and luaGetGravity then answers with a zero vector.
  if (physicsState.physicsSpace != nullptr)
    guardSetGravity(physicsState.physicsSpace, cpv(numberArg(L, 1), numberArg(L, 2)));
  return 0;
}

int luaGetGravity(lua_State* L) {
  return pushVect(L, physicsState.physicsSpace != nullptr ? cpSpaceGetGravity(physicsState.physicsSpace) : cpvzero);
}

int luaApplyForce(lua_State* L) {
  BodyRecord* record = checkBodyObject(L, 1);
  guardApplyForce(record->chipmunkBody, vectorArg(L, 2), vectorArg(L, 3));
  return 0;
}

int luaApplyForceToCenter(lua_State* L) {
  BodyRecord* record = checkBodyObject(L, 1);
  // The point of attack is the body's position in world coordinates.
  guardApplyForce(record->chipmunkBody, vectorArg(L, 2), cpBodyGetPosition(record->chipmunkBody));
  return 0;
}

int luaWorldToLocal(lua_State* L) {
  BodyRecord* record = checkBodyObject(L, 1);
  // Undoes both place and angle. For a body at (100, 50), the world point (110, 50) is (10, 0)
  // when it is unturned and (0, -10) when it is turned by a quarter, pi / 2.
  return pushVect(L, cpBodyWorldToLocal(record->chipmunkBody, vectorArg(L, 2)));
}

int luaLocalToWorld(lua_State* L) {
  BodyRecord* record = checkBodyObject(L, 1);
  return pushVect(L, cpBodyLocalToWorld(record->chipmunkBody, vectorArg(L, 2)));
}

int luaMakeBody(lua_State* L) {
  lua_settop(L, 1);
  // A shell must be a plain table; one that already has a metatable is refused before any record
  // is made.
  if (lua_istable(L, 1) && lua_getmetatable(L, 1)) raiseScriptError(L, "invalid class shell");
  BodyRecord* record = newBodyRecord();
  if (record == nullptr) {
    logError("OOM");
    return 0;
  }
  // From here the handle owns the record, and finalizeBody frees it through the handle.
  newHandle(L, "Body", record);
  newClassInstance(L, "Body", lua_istable(L, 1) ? 1 : 0);
  return 1;
}

void registerBodyClass(lua_State* L) {
  ClassDescriptor body;
  body.name = "Body";
  addClassProperty(body, "angle", getAngle, setAngle);
  addClassProperty(body, "spin", getSpin, setSpin);
  addClassProperty(body, "isActive", getIsActive, nullptr);
  addClassProperty(body, "isAwake", getIsAwake, setIsAwake);
  addClassProperty(body, "mass", getMass, setMass);
  addClassProperty(body, "spinResist", getSpinResist, setSpinResist);
  addClassProperty(body, "area", getArea, nullptr);
  addClassProperty(body, "blob", getBlob, nullptr);
  addClassProperty(body, "type", getType, setType);
  addClassProperty(body, "x", getX, setX);
  addClassProperty(body, "vx", getVx, setVx);
  addClassProperty(body, "y", getY, setY);
  addClassProperty(body, "vy", getVy, setVy);
  // Each alias pairs a method name with the name of a global function that takes the body first,
  // so body:ApplyForce(f, p) amounts to applyForce(body, f, p).
  addClassMethodAlias(body, "AddShapes", "addShapes");
  addClassMethodAlias(body, "AddMapLayerShapes", "addMapLayerShapes");
  addClassMethodAlias(body, "AddMapObjectShapes", "addMapObjectShapes");
  addClassMethodAlias(body, "ApplyForce", "applyForce");
  addClassMethodAlias(body, "ApplyForceToCenter", "applyForceToCenter");
  addClassMethodAlias(body, "LinkDistance", "linkBodyDistance");
  addClassMethodAlias(body, "LinkAngle", "linkBodyAngle");
  addClassMethodAlias(body, "LinkSpin", "linkBodySpin");
  addClassMethodAlias(body, "GetLinks", "getLinks");
  addClassMethodAlias(body, "ToLocal", "worldToLocal");
  addClassMethodAlias(body, "ToWorld", "localToWorld");
  body.finaliser = finalizeBody;
  // Comes last because it builds the metatable from the descriptor filled above.
  buildClassMetatable(body, L);
}

}  // namespace qv
