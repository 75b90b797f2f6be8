/*
 * Makes and frees body records, moves each body with its shapes and links into and out of the
 * Chipmunk space, and keeps the Lua objects that point at them in step. A blob's activation enters
 * through addBlobPhysics and its end through removeBlobPhysics; with the space locked, both queue
 * themselves with their Lua arguments and change nothing yet. linkMayEnterSpace is the single rule
 * for a link's place, and settleLinkInSpace applies it again after a change of mass, moment or
 * type. The lists in the two body records of a link must agree, because freeing either body frees
 * the link.
 */
#include "physics/bodies.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <string>

#include "core/log.h"
#include "physics/chipmunk_guard.h"
#include "physics/outline_pieces.h"
#include "physics/links.h"
#include "physics/physics_space.h"
#include "script/arg_checks.h"
#include "script/live_records.h"

namespace qv {
namespace {

bool isDynamic(cpBody* body) { return cpBodyGetType(body) == CP_BODY_TYPE_DYNAMIC; }
// Without the null test, a body in no space would match a missing physics space, null against
// null, and count as active.
bool inSpace(cpBody* body) { return physicsState.physicsSpace != nullptr && cpBodyGetSpace(body) == physicsState.physicsSpace; }

// The deferred forms of the entry points: (Body object, blob) and (Body object).
int addBlobPhysicsLater(lua_State* L) {
  addBlobPhysics(L, 1, 2);
  return 0;
}
int removeBlobPhysicsLater(lua_State* L) {
  removeBlobPhysics(L, 1);
  return 0;
}

// Links kept out of the space for a body of no mass or no moment whose wait was logged:
// one line per link, not one per check.
std::set<const cpConstraint*>& reportedWaits() {
  static std::set<const cpConstraint*> reported;
  return reported;
}

// Bodies whose finaliser may never run: the ones still here when the space goes.
LiveRecords<BodyRecord> liveBodies;

// Chipmunk's solver divides by a dynamic body's mass and moment: a link to a body with
// either at 0 (no shapes in the space, a mass set on a shapeless body, a mass of 0) turns
// its impulses into NaN, and the after-step clean-up then stops the partner every step.
void noteLinkWaitsForMass(cpConstraint* link) {
  // The insert both tests and records: its second value is false when the link was already in the
  // set, so the message is built only once per wait.
  if (!reportedWaits().insert(link).second) return;
  auto describe = [](const char* end, cpBody* body) {
    char text[96];
    std::snprintf(text, sizeof text, " body %s has mass %.14g and spinResist %.14g;", end, cpBodyGetMass(body),
                  cpBodyGetMoment(body));
    return std::string(text);
  };
  std::string ends;
  if (!isSimulatable(cpConstraintGetBodyA(link))) ends += describe("A", cpConstraintGetBodyA(link));
  if (!isSimulatable(cpConstraintGetBodyB(link))) ends += describe("B", cpConstraintGetBodyB(link));
  logWarning(std::string(linkFunctionName(link)) + ": the " + linkClassName(link) +
             " waits outside the space until its dynamic bodies have mass and spinResist:" + ends +
             " give the body shapes with density, or set both");
}

// A link whose place in the space changes while the space is locked moves once the lock
// ends: (the link's object). A link freed meanwhile has left its object a plain table.
int settleLinkLater(lua_State* L) {
  if (!lua_istable(L, 1)) return 0;
  lua_pushliteral(L, "V_");
  lua_rawget(L, 1);
  const ObjectHandle* handle = toHandle(L, -1);
  if (handle != nullptr && handle->pointer != nullptr) settleLinkInSpace(static_cast<cpConstraint*>(handle->pointer));
  return 0;
}

// Expects the caller to have taken the link out of this record's lists already; only the other
// body's record is edited, or a later free of that body would free the link again. The Lua object
// is invalidated while the link still exists, since the reference is read from the link's user
// data.
void freeLinkFromBody(lua_State* L, BodyRecord* record, cpConstraint* link) {
  cpBody* a = cpConstraintGetBodyA(link);
  cpBody* other = a == record->chipmunkBody ? cpConstraintGetBodyB(link) : a;
  if (BodyRecord* otherRecord = recordOf(other); otherRecord != nullptr && otherRecord != record) {
    if (!eraseFirst(otherRecord->links, link)) eraseFirst(otherRecord->pendingLinks, link);
  }
  if (cpConstraintGetSpace(link) != nullptr && !physicsSpaceLocked())
    cpSpaceRemoveConstraint(cpConstraintGetSpace(link), link);
  invalidateReferencedObject(L, refOfUserData(cpConstraintGetUserData(link)));
  // A new link could be allocated at this address, and a stale entry would silence its own
  // message.
  forgetLinkWait(link);
  cpConstraintFree(link);
}

// As with links, the reference has to be read and the Lua object cut off before the shape's memory
// goes.
void freeShapeOfBody(lua_State* L, cpShape* shape) {
  if (cpShapeGetSpace(shape) != nullptr && !physicsSpaceLocked()) cpSpaceRemoveShape(cpShapeGetSpace(shape), shape);
  invalidateReferencedObject(L, refOfUserData(cpShapeGetUserData(shape)));
  forgetOutlinePiece(shape);
  cpShapeFree(shape);
}

}  // namespace

// Returns either a complete record or null: if Chipmunk cannot make the body, the record is
// deleted again. The user data set here is what recordOf reads to get from a body back to its
// record.
BodyRecord* newBodyRecord() {
  auto* record = new (std::nothrow) BodyRecord;
  if (record == nullptr) return nullptr;
  record->chipmunkBody = cpBodyNew(0.0, 0.0);
  if (record->chipmunkBody == nullptr) {
    delete record;
    return nullptr;
  }
  installGuardedIntegration(record->chipmunkBody);
  cpBodySetUserData(record->chipmunkBody, record);
  liveBodies.add(record);
  return record;
}

void freeBodyRecord(lua_State* L, BodyRecord* record) {
  cpBody* body = record->chipmunkBody;
  if (inSpace(body) && !physicsSpaceLocked()) {
    for (cpConstraint* link : record->links)
      if (cpConstraintGetSpace(link) != nullptr) cpSpaceRemoveConstraint(physicsState.physicsSpace, link);
    // Removing shapes can make Chipmunk sum the mass again and check the body's motion, so values
    // that are not finite are cleared first.
    repairMotion(body);
    for (cpShape* shape : record->shapes) cpSpaceRemoveShape(physicsState.physicsSpace, shape);
    cpSpaceRemoveBody(physicsState.physicsSpace, body);
  }
  if (L != nullptr) {
    if (record->blobRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, record->blobRef);
    if (record->objectRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, record->objectRef);
  }
  record->blobRef = record->objectRef = 0;

  // Taken out one by one: freeing a link edits the other body's lists, never this one's.
  for (auto* list : {&record->links, &record->pendingLinks}) {
    std::vector<cpConstraint*> links;
    links.swap(*list);
    for (cpConstraint* link : links) freeLinkFromBody(L, record, link);
  }
  for (auto* list : {&record->shapes, &record->pendingShapes}) {
    std::vector<cpShape*> shapes;
    shapes.swap(*list);
    for (cpShape* shape : shapes) freeShapeOfBody(L, shape);
  }
  forgetMovedBody(body);
  cpBodyFree(body);
  liveBodies.remove(record);
  delete record;
}

// A link shared by two remaining bodies is freed with the first of them, which also strikes it
// from the second's lists, so it is not freed twice.
void freeRemainingBodies() {
  liveBodies.freeAll([](BodyRecord* record) { freeBodyRecord(nullptr, record); });
}

// A stored value of 0 means none was set. With shapes summing to a mass of 12, a storedMass of 5
// leaves a dynamic body at 5, while a storedMass of 0 leaves it at 12.
void reapplyStoredValues(BodyRecord* record) {
  if (record->storedMoment > 0.0) guardSetMoment(record->chipmunkBody, record->storedMoment);
  if (record->storedMass > 0.0) guardSetMass(record->chipmunkBody, record->storedMass);
}

void pushBodyObject(lua_State* L, const BodyRecord* record) {
  if (record != nullptr && record->objectRef != 0)
    lua_rawgeti(L, LUA_REGISTRYINDEX, record->objectRef);
  else
    lua_pushnil(L);
}

bool linkMayEnterSpace(cpConstraint* link) {
  cpBody* a = cpConstraintGetBodyA(link);
  cpBody* b = cpConstraintGetBodyB(link);
  // These tests come before the mass test so that a link kept out for another reason, such as an
  // inactive body, is not logged as waiting for mass.
  if (!inSpace(a) || !inSpace(b) || !(isDynamic(a) || isDynamic(b)) || !linkIsSolvable(link)) return false;
  // Static and kinematic bodies pass whatever their mass: a static A with a dynamic B of mass 0
  // fails through B alone.
  if (isSimulatable(a) && isSimulatable(b)) return true;
  noteLinkWaitsForMass(link);
  return false;
}

void forgetLinkWait(const cpConstraint* link) { reportedWaits().erase(link); }

bool settleLinkInSpace(cpConstraint* link) {
  // Looking at body A's list is enough, since an attached link is listed by both bodies.
  const BodyRecord* record = recordOf(cpConstraintGetBodyA(link));
  if (record == nullptr || std::find(record->links.begin(), record->links.end(), link) == record->links.end())
    return true;
  const bool present = cpConstraintGetSpace(link) != nullptr;
  const bool allowed = linkMayEnterSpace(link);
  // Compared before the lock is looked at, so a link already in its right place never needs
  // deferring.
  if (present == allowed) return true;
  if (physicsSpaceLocked()) return false;
  if (present)
    cpSpaceRemoveConstraint(physicsState.physicsSpace, link);
  else
    cpSpaceAddConstraint(physicsState.physicsSpace, link);
  return true;
}

void refreshLinksInSpace(BodyRecord* record) {
  for (cpConstraint* link : record->links) {
    if (settleLinkInSpace(link)) continue;
    lua_State* L = physicsState.luaState;
    const int ref = refOfUserData(cpConstraintGetUserData(link));
    if (L == nullptr || ref == 0) continue;
    // The Lua object is queued instead of the raw pointer, because the link may be freed before
    // the queue runs and only the object shows that.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    deferValues(L, settleLinkLater, 1);
  }
}

// The order matters: links must be judged by the final values. If the shapes give a moment of 0
// and storedMoment is 10, judging first would keep a link out needlessly.
void massChanged(BodyRecord* record) {
  reapplyStoredValues(record);
  refreshLinksInSpace(record);
}

void addBlobPhysics(lua_State* L, int bodyIndex, int blobIndex) {
  // Made absolute because the pushes below would shift what a negative index refers to.
  bodyIndex = lua_absindex(L, bodyIndex);
  blobIndex = lua_absindex(L, blobIndex);
  BodyRecord* record = checkBodyObject(L, bodyIndex);
  if (physicsState.physicsSpace == nullptr) return;
  if (physicsSpaceLocked()) {
    lua_pushvalue(L, bodyIndex);
    lua_pushvalue(L, blobIndex);
    deferValues(L, addBlobPhysicsLater, 2);
    return;
  }
  cpBody* body = record->chipmunkBody;
  // A second call for an active body stops here; going on would overwrite both references and leak
  // the old ones.
  if (cpBodyGetSpace(body) != nullptr) return;
  cpSpace* space = physicsState.physicsSpace;
  repairMotion(body);
  cpSpaceAddBody(space, body);
  for (cpShape* shape : record->shapes) cpSpaceAddShape(space, shape);
  // The mass and moment the links are judged by: the shapes' sums, then the stored values.
  reapplyStoredValues(record);
  // The body must be in the space by now, as linkMayEnterSpace asks for both ends. A link whose
  // other body is still inactive stays out and is tried again when that body is added.
  for (cpConstraint* link : record->links)
    if (cpConstraintGetSpace(link) == nullptr && linkMayEnterSpace(link)) cpSpaceAddConstraint(space, link);
  lua_pushvalue(L, bodyIndex);
  record->objectRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, blobIndex);
  record->blobRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void removeBlobPhysics(lua_State* L, int bodyIndex) {
  bodyIndex = lua_absindex(L, bodyIndex);
  BodyRecord* record = checkBodyObject(L, bodyIndex);
  if (physicsState.physicsSpace == nullptr) return;
  if (physicsSpaceLocked()) {
    lua_pushvalue(L, bodyIndex);
    deferValues(L, removeBlobPhysicsLater, 1);
    return;
  }
  cpBody* body = record->chipmunkBody;
  if (!inSpace(body)) return;
  cpSpace* space = physicsState.physicsSpace;
  // The links leave the space but stay in the record's list, so a later addBlobPhysics can put
  // them back.
  for (cpConstraint* link : record->links)
    if (cpConstraintGetSpace(link) != nullptr) cpSpaceRemoveConstraint(space, link);
  repairMotion(body);
  // Removing a shape ends its contacts, whose EndContact methods still see this body's
  // object: the references go last.
  for (cpShape* shape : record->shapes) cpSpaceRemoveShape(space, shape);
  cpSpaceRemoveBody(space, body);
  luaL_unref(L, LUA_REGISTRYINDEX, record->blobRef);
  luaL_unref(L, LUA_REGISTRYINDEX, record->objectRef);
  // Zero marks the body as inactive: pushBodyObject then gives nil, and freeBodyRecord does not
  // release the references again.
  record->blobRef = record->objectRef = 0;
  runDeferredChanges(L);
}

void pushShapeObject(lua_State* L, cpShape* shape) {
  const int ref = refOfUserData(cpShapeGetUserData(shape));
  if (ref != 0)
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  else
    lua_pushnil(L);
}

// Raw access keeps the class's metamethods out of it. The handle's pointer is nulled before V_ is
// cleared, since a script may have kept the handle itself; a value that is not a table is left
// alone.
void invalidatePhysicsObject(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (!lua_istable(L, index)) return;
  lua_pushliteral(L, "V_");
  lua_rawget(L, index);
  if (ObjectHandle* handle = toHandle(L, -1)) handle->pointer = nullptr;
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setmetatable(L, index);
  lua_pushliteral(L, "V_");
  lua_pushnil(L);
  lua_rawset(L, index);
}

// The reference is released last, because the object is fetched through it.
void invalidateReferencedObject(lua_State* L, int ref) {
  if (ref == 0 || L == nullptr) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  invalidatePhysicsObject(L, -1);
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// A negative stack index is no argument number, so callers checking a value they pushed themselves
// pass `argument` explicitly, as checkBodyObject does.
void* checkPhysicsHandle(lua_State* L, int index, const char* typeName, int argument) {
  if (argument == 0) argument = index;
  void* pointer = checkHandleOrValue(L, index, typeName, argument);
  if (pointer == nullptr) raiseTypeError(L, argument, "nil", typeName);  // freed
  return pointer;
}

// A value that is not a table is replaced by nil, so that it fails in the same handle check, with
// the same argument number, as a table without a live handle.
BodyRecord* checkBodyObject(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_istable(L, index))
    lua_getfield(L, index, "V_");
  else
    lua_pushnil(L);
  auto* record = static_cast<BodyRecord*>(checkPhysicsHandle(L, -1, "Body", index));
  lua_pop(L, 1);
  return record;
}

}  // namespace qv
