/*
 * Lets Lua read and adjust a contact through the Contact class, whose handle leads to a
 * ContactView around a Chipmunk arbiter. Every property function takes the object as argument 1,
 * resolves it with viewOf or arbiterOf, and works on the arbiter directly, so nothing is cached
 * here. The view's swapped flag says which of the arbiter's two shapes counts as self, and the
 * getters that depend on a side turn their result by it. The setters drop values that are not
 * finite.
 */
#include "physics/lua_contacts.h"

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/contacts.h"
#include "physics/lua_physics_common.h"
#include "script/class_system.h"

namespace qv {
namespace {

ContactView* viewOf(lua_State* L) { return static_cast<ContactView*>(checkPhysicsHandle(L, 1, "Contact")); }
cpArbiter* arbiterOf(lua_State* L) { return viewOf(L)->arbiter; }

int getFriction(lua_State* L) {
  lua_pushnumber(L, cpArbiterGetFriction(arbiterOf(L)));
  return 1;
}
int setFriction(lua_State* L) {
  cpArbiter* arbiter = arbiterOf(L);
  const double value = numberArg(L, 2);
  // A negative, infinite or NaN value leaves the friction as it was. A value that is no number
  // reads as 0 through numberArg and so sets 0.
  if (isFinite(value) && value >= 0.0) cpArbiterSetFriction(arbiter, value);
  return 0;
}

int getBounce(lua_State* L) {
  lua_pushnumber(L, cpArbiterGetRestitution(arbiterOf(L)));
  return 1;
}
int setBounce(lua_State* L) {
  cpArbiter* arbiter = arbiterOf(L);
  const double value = numberArg(L, 2);
  if (isFinite(value) && value >= 0.0) cpArbiterSetRestitution(arbiter, value);
  return 0;
}

int getSurfaceVelocity(lua_State* L) { return pushVect(L, cpArbiterGetSurfaceVelocity(arbiterOf(L))); }
int setSurfaceVelocity(lua_State* L) {
  cpArbiter* arbiter = arbiterOf(L);
  const cpVect value = vectorArg(L, 2);
  if (isFinite(value)) cpArbiterSetSurfaceVelocity(arbiter, value);
  return 0;
}

// An arbiter without contact points (always so once the shapes separate) has no position:
// pos is nil and depth 0 then, where Chipmunk would abort on the read.
int getPos(lua_State* L) {
  const ContactView* view = viewOf(L);
  const int count = cpArbiterGetCount(view->arbiter);
  if (count < 1) {
    lua_pushnil(L);
    return 1;
  }
  // Reads the point on the self shape: side A normally, side B for a swapped view.
  auto point = [&](int i) {
    return view->swapped ? cpArbiterGetPointB(view->arbiter, i) : cpArbiterGetPointA(view->arbiter, i);
  };
  // Two points give their middle: (0, 0) and (4, 0) read as (2, 0).
  return pushVect(L, count >= 2 ? cpvlerp(point(0), point(1), 0.5) : point(0));
}

// Chipmunk's normal points from the first shape to the second. It is negated unless the view is
// swapped, so in both cases it points from the other shape towards self.
int getNormal(lua_State* L) {
  const ContactView* view = viewOf(L);
  const cpVect normal = cpArbiterGetNormal(view->arbiter);
  return pushVect(L, view->swapped ? normal : cpvneg(normal));
}

// Chipmunk gives overlap as a negative distance, hence the minus signs. Two points are averaged:
// -0.2 and -0.4 read as 0.3.
int getDepth(lua_State* L) {
  cpArbiter* arbiter = arbiterOf(L);
  const int count = cpArbiterGetCount(arbiter);
  double depth = 0.0;
  if (count == 1) depth = -cpArbiterGetDepth(arbiter, 0);
  if (count >= 2) depth = -(cpArbiterGetDepth(arbiter, 0) + cpArbiterGetDepth(arbiter, 1)) / 2.0;
  lua_pushnumber(L, depth);
  return 1;
}

// cpArbiterTotalKE divides each contact's impulse by its effective mass: defined once the
// solver has run (PostSolve), 0 before (in BeginContact it would be 0/0).
int getEnergy(lua_State* L) {
  const ContactView* view = viewOf(L);
  lua_pushnumber(L, view->solved ? cpArbiterTotalKE(view->arbiter) : 0.0);
  return 1;
}

int getIsBeginning(lua_State* L) {
  lua_pushboolean(L, cpArbiterIsFirstContact(arbiterOf(L)));
  return 1;
}

int pushSideShape(lua_State* L, bool self) {
  const ContactView* view = viewOf(L);
  CP_ARBITER_GET_SHAPES(view->arbiter, a, b);
  // Shape a is picked for self in a plain view and for the other in a swapped one; the remaining
  // two cases give b.
  const bool sideA = (view->swapped == 0) == self;
  pushShapeObject(L, sideA ? a : b);
  return 1;
}
int getSelfShape(lua_State* L) { return pushSideShape(L, true); }
int getOtherShape(lua_State* L) { return pushSideShape(L, false); }

// The sign flips with a swapped view, so the impulse is told from the self shape's side either
// way.
int getImpulse(lua_State* L) {
  const ContactView* view = viewOf(L);
  const cpVect impulse = cpArbiterTotalImpulse(view->arbiter);
  return pushVect(L, view->swapped ? cpvneg(impulse) : impulse);
}

}  // namespace

// Entries without a setter pass nullptr. The metatable is built last because it is made from the
// filled descriptor.
void registerContactClass(lua_State* L) {
  ClassDescriptor contact;
  contact.name = "Contact";
  addClassProperty(contact, "friction", getFriction, setFriction);
  addClassProperty(contact, "bounce", getBounce, setBounce);
  addClassProperty(contact, "surfaceVelocity", getSurfaceVelocity, setSurfaceVelocity);
  addClassProperty(contact, "pos", getPos, nullptr);
  addClassProperty(contact, "normal", getNormal, nullptr);
  addClassProperty(contact, "depth", getDepth, nullptr);
  addClassProperty(contact, "energy", getEnergy, nullptr);
  addClassProperty(contact, "isBeginning", getIsBeginning, nullptr);
  addClassProperty(contact, "selfShape", getSelfShape, nullptr);
  addClassProperty(contact, "otherShape", getOtherShape, nullptr);
  addClassProperty(contact, "impulse", getImpulse, nullptr);
  buildClassMetatable(contact, L);
}

}  // namespace qv
