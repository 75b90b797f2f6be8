#pragma once
// Body records: one Chipmunk body with the shapes and links attached to it and the mass
// and moment the script set. Game thread only.
//
// A body is in the physics space exactly while it is attached to an active blob; then
// blobRef and objectRef hold registry references of that blob and of the Body object, so
// a Body can be collected only while it is out of the space.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "script/handles.h"

namespace qv {

struct BodyRecord {
  cpBody* chipmunkBody = nullptr;
  std::vector<cpShape*> shapes;           // attached, in attachment order
  std::vector<cpConstraint*> links;       // attached; listed by both of their bodies
  int blobRef = 0;                        // 0 while not active
  int objectRef = 0;                      // 0 while not active
  double storedMoment = 0.0;              // the last spinResist assigned
  double storedMass = 0.0;                // the last mass assigned
  // Made for this body but not attached yet (their queued attach has not run): a body
  // freed before then frees them too, so the attach never reaches a freed body.
  std::vector<cpShape*> pendingShapes;
  std::vector<cpConstraint*> pendingLinks;
};

inline BodyRecord* recordOf(const cpBody* body) {
  return body != nullptr ? static_cast<BodyRecord*>(cpBodyGetUserData(const_cast<cpBody*>(body))) : nullptr;
}

// A new record with its dynamic body of zero mass and moment (guarded integration), or
// null when memory runs out.
BodyRecord* newBodyRecord();

// Frees the record, its shapes and its links; their Lua objects are invalidated, the
// links leave the other bodies' lists. Takes the body out of the space first should it
// still be there (a state closed with active blobs). A null `L` is a state closed
// already: there are no references to drop and no objects to invalidate.
void freeBodyRecord(lua_State* L, BodyRecord* record);

// Shutdown, after the Lua state is closed and before the space is freed: frees the
// records that no Body finaliser freed, with their shapes and links, taking them out of
// the space.
void freeRemainingBodies();

// If storedMoment > 0 sets the moment, then if storedMass > 0 the mass (dynamic bodies
// only; anything else keeps what Chipmunk accumulated from the shapes).
void reapplyStoredValues(BodyRecord* record);

// Pushes the Body object of an active body, or nil.
void pushBodyObject(lua_State* L, const BodyRecord* record);

// A link may be in the space while both of its bodies are active, at least one is dynamic
// (Chipmunk cannot solve a link between two bodies that do not move), each dynamic one has
// mass and moment (the solver divides by both) and Chipmunk can solve its values
// (linkIsSolvable). A link kept out only for a body's mass or moment is logged once.
bool linkMayEnterSpace(cpConstraint* link);
// Forgets that a link's wait was logged (it is being freed).
void forgetLinkWait(const cpConstraint* link);
// Adds or removes an attached link to match linkMayEnterSpace (a pending link is left to
// its attach). False when it would have to move while the space is locked: it stays.
bool settleLinkInSpace(cpConstraint* link);
// The same for every link of the body (after a type, mass or moment change); a link that
// cannot move while the space is locked moves once the lock ends.
void refreshLinksInSpace(BodyRecord* record);
// After anything that changes a body's mass or moment (shapes attached, freed or given
// another density or mass): the stored values again, then the links follow.
void massChanged(BodyRecord* record);

// The blob machinery's entry points (stack indices of the Body object and its blob).
// They raise the argument error when the object holds no Body; while the space is locked
// they wait in the deferred list.
void addBlobPhysics(lua_State* L, int bodyIndex, int blobIndex);
void removeBlobPhysics(lua_State* L, int bodyIndex);

// Physics objects (Body, Shape, joints, Contact): a class instance whose V_ holds an
// ObjectHandle. Invalidating one nulls the handle's pointer (a kept raw handle then gives
// an argument error), removes the metatable and clears V_. The value at `index`.
void invalidatePhysicsObject(lua_State* L, int index);
// Pushes the object of a registry reference, invalidates it and releases the reference;
// nothing for a null `L` (the state is closed, and its registry with it).
void invalidateReferencedObject(lua_State* L, int ref);

// The pointer of the physics handle at `index` of type `typeName`: other values and freed
// handles raise the argument error, naming argument `argument` (the script's argument the
// value came from; `index` itself when that is positive).
void* checkPhysicsHandle(lua_State* L, int index, const char* typeName, int argument = 0);
// The record of the Body object at `index`: its V_ (read with metamethods) must hold a
// live "Body" handle, else the argument error for that argument.
BodyRecord* checkBodyObject(lua_State* L, int index);

// Removes the first occurrence of `value`; false when there is none.
template <class T>
bool eraseFirst(std::vector<T>& list, T value) {
  auto found = std::find(list.begin(), list.end(), value);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

// Pushes the Shape object of a Chipmunk shape (nil for a shape the engine did not make).
void pushShapeObject(lua_State* L, cpShape* shape);

// Registry references kept as Chipmunk user data of shapes and links.
inline int refOfUserData(cpDataPointer data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }
inline cpDataPointer userDataOfRef(int ref) { return reinterpret_cast<cpDataPointer>(static_cast<intptr_t>(ref)); }

}  // namespace qv
