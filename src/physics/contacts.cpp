#include "physics/contacts.h"

#include <algorithm>
#include <cmath>

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/outline_contacts.h"
#include "physics/seam_contacts.h"
#include "physics/physics_space.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/protected_call.h"

namespace qv {
namespace {

struct Dispatch {
  cpArbiter* arbiter;
  bool wantResult;
  bool solved;
  bool result = true;
};

// A method's result: nil accepts; anything else accepts when Lua's number conversion of
// it is not 0 (so false and true reject, NaN accepts).
bool accepts(lua_State* L, int index) {
  if (lua_isnil(L, index)) return true;
  return lua_tonumberx(L, index, nullptr) != 0.0;
}

bool callMethod(lua_State* L, int method, int self, int other, int contact, bool wantResult) {
  lua_pushvalue(L, method);
  lua_pushvalue(L, self);
  lua_pushvalue(L, other);
  lua_pushvalue(L, contact);
  if (!callProtected(L, 3, wantResult ? 1 : 0)) return true;  // an error counts as no result
  if (!wantResult) return true;
  const bool accepted = accepts(L, -1);
  lua_pop(L, 1);
  return accepted;
}

// Pushes the Body object of the record (nil when inactive) and its method named by the
// registry string `nameRef` (nil when there is none). The read is raw: the Body class's
// metatable is protected and holds none of the four names, so a raw read finds what a read
// through the class finds (a method assigned or stored with rawset) without running Lua,
// and it can raise no error inside Chipmunk's C frames.
void pushObjectAndMethod(lua_State* L, const BodyRecord* record, int nameRef) {
  if (record == nullptr || record->objectRef == 0) {
    lua_pushnil(L);
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, record->objectRef);
  if (!lua_istable(L, -1)) {
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, nameRef);
  lua_rawget(L, -2);
}

// Arguments: object A, method A, object B, method B.
int dispatchBody(lua_State* L, Dispatch& d) {
  const int objectA = 1, methodA = 2, objectB = 3, methodB = 4;
  ContactView view{d.arbiter, 0, d.solved};
  newHandle(L, "Contact", &view);
  newClassInstance(L, "Contact", 0);
  const int contact = lua_gettop(L);
  // The methods run protected, so this always ends by invalidating the object: a kept
  // Contact never points at this frame.
  if (lua_isfunction(L, methodA)) d.result = callMethod(L, methodA, objectA, objectB, contact, d.wantResult);
  if (lua_isfunction(L, methodB)) {
    view.swapped = 1;
    const bool accepted = callMethod(L, methodB, objectB, objectA, contact, d.wantResult);
    if (d.result) d.result = accepted;
  }
  invalidatePhysicsObject(L, contact);
  return 0;
}

bool dispatchContact(cpArbiter* arbiter, ContactMethod method, bool wantResult) {
  lua_State* L = physicsState.luaState;
  const int nameRef = physicsState.contactMethodNames[method];
  if (L == nullptr || nameRef == LUA_NOREF || !lua_checkstack(L, 8)) return true;
  const int top = lua_gettop(L);
  CP_ARBITER_GET_BODIES(arbiter, a, b);
  pushObjectAndMethod(L, recordOf(a), nameRef);
  pushObjectAndMethod(L, recordOf(b), nameRef);
  if (!lua_isfunction(L, top + 2) && !lua_isfunction(L, top + 4)) {
    lua_settop(L, top);
    return true;
  }
  Dispatch d{arbiter, wantResult, method == CONTACT_POST_SOLVE};
  // Chipmunk's frames are C: no Lua error may travel through them.
  runProtected(L, 4, 0, [&d](lua_State* state) { return dispatchBody(state, d); });
  lua_settop(L, top);
  return d.result;
}

cpBool beginContactCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  // BeginContact sees the contact as PreSolve does after it.
  meetWholeOutline(arbiter);
  meetSeamlessGround(arbiter);
  return dispatchContact(arbiter, CONTACT_BEGIN, true);
}

cpBool preSolveCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  prepareContact(arbiter);
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  const bool accepted = dispatchContact(arbiter, CONTACT_PRE_SOLVE, true);
  // A dynamic body without mass or moment would turn the solver's impulses into NaN.
  return accepted && isSimulatable(cpShapeGetBody(a)) && isSimulatable(cpShapeGetBody(b));
}

void postSolveCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  dispatchContact(arbiter, CONTACT_POST_SOLVE, false);
}

void endContactCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  dispatchContact(arbiter, CONTACT_END, false);
}

}  // namespace

void mixSurfaces(cpArbiter* arbiter) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  cpArbiterSetFriction(arbiter, std::sqrt(cpShapeGetFriction(a) * cpShapeGetFriction(b)));
  cpArbiterSetRestitution(arbiter, std::max(cpShapeGetElasticity(a), cpShapeGetElasticity(b)));
}

void prepareContact(cpArbiter* arbiter) {
  meetWholeOutline(arbiter);
  meetSeamlessGround(arbiter);
  mixSurfaces(arbiter);
}

void installContactHandler(lua_State* L, cpSpace* space) {
  static constexpr const char* names[kContactMethodCount] = {"BeginContact", "PreSolve", "PostSolve", "EndContact"};
  for (int i = 0; i < kContactMethodCount; ++i) {
    lua_pushstring(L, names[i]);
    physicsState.contactMethodNames[i] = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  cpCollisionHandler* handler = cpSpaceAddDefaultCollisionHandler(space);
  handler->beginFunc = beginContactCallback;
  handler->preSolveFunc = preSolveCallback;
  handler->postSolveFunc = postSolveCallback;
  handler->separateFunc = endContactCallback;
}

}  // namespace qv
