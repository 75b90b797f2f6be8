#include "physics/contacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/physics_space.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/protected_call.h"

namespace qv {
namespace {

struct Dispatch {
  cpArbiter* arbiter;
  const char* name;
  uint8_t bit;
  bool wantResult;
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

int dispatchBody(lua_State* L, Dispatch& d) {
  CP_ARBITER_GET_BODIES(d.arbiter, a, b);
  BodyRecord* records[2] = {recordOf(a), recordOf(b)};
  const int first = lua_gettop(L) + 1;
  for (BodyRecord* record : records) pushBodyObject(L, record);
  const int objectA = first, objectB = first + 1;
  for (int side = 0; side < 2; ++side) {
    const int object = first + side;
    if (lua_istable(L, object) && (records[side]->contactMethods & d.bit) != 0) {
      lua_getfield(L, object, d.name);
      // Gone: the next assignment goes through the class again and sets the bit.
      if (lua_isnil(L, -1)) records[side]->contactMethods &= static_cast<uint8_t>(~d.bit);
    } else {
      lua_pushnil(L);
    }
  }
  const int methodA = first + 2, methodB = first + 3;
  const bool hasA = lua_isfunction(L, methodA), hasB = lua_isfunction(L, methodB);
  if (!hasA && !hasB) return 0;

  ContactView view{d.arbiter, 0};
  newHandle(L, "Contact", &view);
  newClassInstance(L, "Contact", 0);
  const int contact = lua_gettop(L);
  // The methods run protected, so this always ends by invalidating the object: a kept
  // Contact never points at this frame.
  if (hasA) d.result = callMethod(L, methodA, objectA, objectB, contact, d.wantResult);
  if (hasB) {
    view.swapped = 1;
    const bool accepted = callMethod(L, methodB, objectB, objectA, contact, d.wantResult);
    if (d.result) d.result = accepted;
  }
  invalidatePhysicsObject(L, contact);
  return 0;
}

bool dispatchContact(cpArbiter* arbiter, const char* name, uint8_t bit, bool wantResult) {
  lua_State* L = physicsState.luaState;
  if (L == nullptr) return true;
  CP_ARBITER_GET_BODIES(arbiter, a, b);
  const BodyRecord* recordA = recordOf(a);
  const BodyRecord* recordB = recordOf(b);
  // Most bodies have no contact methods: no Lua at all for them.
  const bool askA = recordA != nullptr && recordA->objectRef != 0 && (recordA->contactMethods & bit) != 0;
  const bool askB = recordB != nullptr && recordB->objectRef != 0 && (recordB->contactMethods & bit) != 0;
  if (!askA && !askB) return true;
  Dispatch d{arbiter, name, bit, wantResult};
  const int top = lua_gettop(L);
  // Chipmunk's frames are C: no Lua error may travel through them.
  runProtected(L, 0, 0, [&d](lua_State* state) { return dispatchBody(state, d); });
  lua_settop(L, top);
  return d.result;
}

cpBool beginContactCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  return dispatchContact(arbiter, "BeginContact", CONTACT_BEGIN, true);
}

cpBool preSolveCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  cpArbiterSetFriction(arbiter, std::sqrt(cpShapeGetFriction(a) * cpShapeGetFriction(b)));
  cpArbiterSetRestitution(arbiter, std::max(cpShapeGetElasticity(a), cpShapeGetElasticity(b)));
  const bool accepted = dispatchContact(arbiter, "PreSolve", CONTACT_PRE_SOLVE, true);
  // A dynamic body without mass or moment would turn the solver's impulses into NaN.
  return accepted && isSimulatable(cpShapeGetBody(a)) && isSimulatable(cpShapeGetBody(b));
}

void postSolveCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  dispatchContact(arbiter, "PostSolve", CONTACT_POST_SOLVE, false);
}

void endContactCallback(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  dispatchContact(arbiter, "EndContact", CONTACT_END, false);
}

}  // namespace

uint8_t contactMethodBit(const char* name, size_t length) {
  struct Entry {
    const char* name;
    uint8_t bit;
  };
  static constexpr Entry entries[] = {{"BeginContact", CONTACT_BEGIN},
                                      {"PreSolve", CONTACT_PRE_SOLVE},
                                      {"PostSolve", CONTACT_POST_SOLVE},
                                      {"EndContact", CONTACT_END}};
  for (const Entry& entry : entries)
    if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) return entry.bit;
  return 0;
}

void installContactHandler(cpSpace* space) {
  cpCollisionHandler* handler = cpSpaceAddDefaultCollisionHandler(space);
  handler->beginFunc = beginContactCallback;
  handler->preSolveFunc = preSolveCallback;
  handler->postSolveFunc = postSolveCallback;
  handler->separateFunc = endContactCallback;
}

}  // namespace qv
