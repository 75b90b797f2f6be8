/*
 * Creates Chipmunk constraints between two bodies for Lua and exposes them as joint classes. The
 * link functions check the bodies, pick a constraint by the kind argument and hand it to
 * finishLink, which wraps it in an object of the matching class. Property access goes through
 * templates that take a kind predicate and a Chipmunk accessor, so each handle is checked for its
 * kind before the accessor runs. Values that decide whether a link can be solved take a path of
 * their own, which puts the change off when the link cannot be moved into or out of the space at
 * once. Unlinking is queued rather than done in the call.
 */
#include "physics/lua_links.h"

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/links.h"
#include "physics/lua_physics_common.h"
#include "physics/physics_space.h"
#include "script/class_system.h"
#include "script/lua_numbers.h"
#include "script/protected_call.h"

namespace qv {
namespace {

using Is = cpBool (*)(const cpConstraint*);

// Predicate for the properties that every constraint has, where no accessor depends on the kind.
cpBool anyLink(const cpConstraint*) { return cpTrue; }

// The constraint of a joint object's handle. A handle moved into an object of another
// class (rawset) would reach a Chipmunk accessor that aborts on the wrong kind: refused.
template <Is is>
cpConstraint* linkOfHandle(lua_State* L) {
  auto* link = static_cast<cpConstraint*>(checkPhysicsHandle(L, 1, "Link"));
  // checkPhysicsHandle is asked only for a link; this test narrows it to the kind the accessor
  // needs.
  if (!is(link)) raiseTypeError(L, 1, "Link", "this joint class");
  return link;
}

// Predicate and accessor are template arguments, so each instance is a plain lua_CFunction that
// needs no upvalues.
template <Is is, cpFloat (*get)(const cpConstraint*)>
int getNumber(lua_State* L) {
  lua_pushnumber(L, get(linkOfHandle<is>(L)));
  return 1;
}
// NaN and infinity are dropped without an error, so they never reach the solver. A value that is
// no number reads as 0 and is set.
template <Is is, void (*set)(cpConstraint*, cpFloat)>
int setNumber(lua_State* L) {
  cpConstraint* link = linkOfHandle<is>(L);
  const double value = numberArg(L, 2);
  if (isFinite(value)) set(link, value);
  return 0;
}
template <Is is, cpVect (*get)(const cpConstraint*)>
int getVector(lua_State* L) {
  return pushVect(L, get(linkOfHandle<is>(L)));
}
// The vector is set only when it is finite. A value that is not a table reads as (0, 0).
template <Is is, void (*set)(cpConstraint*, cpVect)>
int setVector(lua_State* L) {
  cpConstraint* link = linkOfHandle<is>(L);
  const cpVect value = vectorArg(L, 2);
  if (isFinite(value)) set(link, value);
  return 0;
}
// A gear's ratio and a groove's ends decide whether Chipmunk can solve the link, so a change
// may take it into or out of the space. While the space is locked (the step's callbacks,
// queries) it can do neither: a change that would move the link waits until the lock ends.
template <Is is, class T, T (*get)(const cpConstraint*), void (*set)(cpConstraint*, T), T (*read)(lua_State*, int)>
int setSolvingValue(lua_State* L) {
  // Exactly the object and the value stay on the stack, since these two are what the deferral
  // below passes on.
  lua_settop(L, 2);
  cpConstraint* link = linkOfHandle<is>(L);
  const T value = read(L, 2);
  if (!isFinite(value)) return 0;
  // Read before the set, because it is the only copy of the old value to go back to.
  const T before = get(link);
  set(link, value);
  // True means the link is already where the new value needs it. Otherwise the old value is put
  // back, so the link keeps a value that fits its present place, and this same function is queued
  // with both arguments. The later run checks the handle and reads the value again from the start.
  if (settleLinkInSpace(link)) return 0;
  set(link, before);
  deferWhileLocked(L, setSolvingValue<is, T, get, set, read>, 2);
  return 0;
}
// Picks the reader that fits the value type: numberArg for a number here, vectorArg for a vector
// below.
template <Is is, cpFloat (*get)(const cpConstraint*), void (*set)(cpConstraint*, cpFloat)>
constexpr lua_CFunction setSolvingNumber = setSolvingValue<is, cpFloat, get, set, numberArg>;
template <Is is, cpVect (*get)(const cpConstraint*), void (*set)(cpConstraint*, cpVect)>
constexpr lua_CFunction setSolvingVector = setSolvingValue<is, cpVect, get, set, vectorArg>;

// Chipmunk refuses negative forces and biases.
template <void (*set)(cpConstraint*, cpFloat)>
int setNonNegative(lua_State* L) {
  // These properties belong to every joint, so any link is accepted. A negative or non-finite
  // value leaves the old one in place.
  cpConstraint* link = linkOfHandle<anyLink>(L);
  const double value = numberArg(L, 2);
  if (isFinite(value) && value >= 0.0) set(link, value);
  return 0;
}

// The Joint properties.
int getBodyA(lua_State* L) {
  // The constraint knows only the Chipmunk body; recordOf leads from it back to the record whose
  // object Lua sees.
  pushBodyObject(L, recordOf(cpConstraintGetBodyA(linkOfHandle<anyLink>(L))));
  return 1;
}
int getBodyB(lua_State* L) {
  pushBodyObject(L, recordOf(cpConstraintGetBodyB(linkOfHandle<anyLink>(L))));
  return 1;
}
int getBodiesCanCollide(lua_State* L) {
  lua_pushboolean(L, cpConstraintGetCollideBodies(linkOfHandle<anyLink>(L)));
  return 1;
}
int setBodiesCanCollide(lua_State* L) {
  // Lua truth applies: nil, false or a missing value turns collisions between the two bodies off,
  // while the number 0 turns them on.
  cpConstraintSetCollideBodies(linkOfHandle<anyLink>(L), lua_toboolean(L, 2));
  return 0;
}
int getLastImpulse(lua_State* L) {
  lua_pushnumber(L, cpConstraintGetImpulse(linkOfHandle<anyLink>(L)));
  return 1;
}

// DRangeJoint: a pivot, pin or slide joint behind one class.
cpBool isDistanceRange(const cpConstraint* c) {
  // These are the three kinds that luaLinkBodyDistance makes for LINK_RANGE. The kind is chosen
  // when the link is made, and the setters below never exchange one constraint for another.
  return cpConstraintIsPivotJoint(c) || cpConstraintIsPinJoint(c) || cpConstraintIsSlideJoint(c);
}
// Each kind has accessors of its own, so the kind is tested first. The slide joint needs no test,
// since the predicate has left no other kind.
int getRangeAnchor(lua_State* L, bool a) {
  cpConstraint* c = linkOfHandle<isDistanceRange>(L);
  if (cpConstraintIsPivotJoint(c)) return pushVect(L, a ? cpPivotJointGetAnchorA(c) : cpPivotJointGetAnchorB(c));
  if (cpConstraintIsPinJoint(c)) return pushVect(L, a ? cpPinJointGetAnchorA(c) : cpPinJointGetAnchorB(c));
  return pushVect(L, a ? cpSlideJointGetAnchorA(c) : cpSlideJointGetAnchorB(c));
}
int setRangeAnchor(lua_State* L, bool a) {
  cpConstraint* c = linkOfHandle<isDistanceRange>(L);
  const cpVect v = vectorArg(L, 2);
  if (!isFinite(v)) return 0;
  // The inner choice picks a setter for side A or B, which is then called with the same arguments
  // in each branch.
  if (cpConstraintIsPivotJoint(c))
    (a ? cpPivotJointSetAnchorA : cpPivotJointSetAnchorB)(c, v);
  else if (cpConstraintIsPinJoint(c))
    (a ? cpPinJointSetAnchorA : cpPinJointSetAnchorB)(c, v);
  else
    (a ? cpSlideJointSetAnchorA : cpSlideJointSetAnchorB)(c, v);
  return 0;
}
int getRangeAnchorA(lua_State* L) { return getRangeAnchor(L, true); }
int getRangeAnchorB(lua_State* L) { return getRangeAnchor(L, false); }
int setRangeAnchorA(lua_State* L) { return setRangeAnchor(L, true); }
int setRangeAnchorB(lua_State* L) { return setRangeAnchor(L, false); }
// A slide joint has two real ends. A pin joint has a single distance, so one made with min and max
// 50 reads 50 for both, and a pivot joint reads 0 for both.
int getRangeEnd(lua_State* L, bool min) {
  cpConstraint* c = linkOfHandle<isDistanceRange>(L);
  double value = 0.0;
  if (cpConstraintIsPinJoint(c)) value = cpPinJointGetDist(c);
  if (cpConstraintIsSlideJoint(c)) value = min ? cpSlideJointGetMin(c) : cpSlideJointGetMax(c);
  lua_pushnumber(L, value);
  return 1;
}
// On a pin joint either end writes the one distance: after max = 80 on a pin of 50, min reads 80
// as well. A pivot joint has no length to change, so the value is ignored.
int setRangeEnd(lua_State* L, bool min) {
  cpConstraint* c = linkOfHandle<isDistanceRange>(L);
  const double value = numberArg(L, 2);
  if (!isFinite(value)) return 0;
  if (cpConstraintIsPinJoint(c)) cpPinJointSetDist(c, value);
  if (cpConstraintIsSlideJoint(c)) (min ? cpSlideJointSetMin : cpSlideJointSetMax)(c, value);
  return 0;
}
int getRangeMin(lua_State* L) { return getRangeEnd(L, true); }
int getRangeMax(lua_State* L) { return getRangeEnd(L, false); }
int setRangeMin(lua_State* L) { return setRangeEnd(L, true); }
int setRangeMax(lua_State* L) { return setRangeEnd(L, false); }

// Making links.
struct Bodies {
  // Order matters to the constraints: a takes the first argument of the link call and b the
  // second.
  cpBody* a;
  cpBody* b;
};

// Shared start of the three link functions. The stack is set to four places, so a missing options
// table is a nil at 4 and later reads of that index are valid.
Bodies linkedBodies(lua_State* L) {
  lua_settop(L, 4);
  BodyRecord* a = checkBodyObject(L, 1);
  BodyRecord* b = checkBodyObject(L, 2);
  // Records are compared, so two handles of one body are caught too.
  if (a == b) raiseScriptError(L, "linking body to itself");
  // The table at 4 becomes the joint object itself, so one that already has a metatable, such as
  // an existing object, is refused. This check runs before a constraint is made, so nothing is
  // left to free when it raises.
  if (lua_istable(L, 4) && lua_getmetatable(L, 4)) raiseScriptError(L, "invalid class shell");
  return {a->chipmunkBody, b->chipmunkBody};
}

// NaN and infinity have no integer value, so they are answered with -1 instead of being converted.
// A kind that is no number reads as 0.
long long linkKind(lua_State* L) {
  const double kind = numberArg(L, 3);
  return isFinite(kind) ? luaToInteger<long long>(kind) : -1;
}

// Without a constraint the Lua call returns no values. Otherwise the caller's table, if there is
// one, is passed on as the object to fill; 0 stands for no table.
int finishLink(lua_State* L, cpConstraint* constraint, const char* className) {
  if (constraint == nullptr) return 0;
  makeLink(L, constraint, className, lua_istable(L, 4) ? 4 : 0);
  return 1;
}

// A missing table, a missing field, a value that is no number and a non-finite number all give 0.
// The field is popped again, so the stack is as before.
double optionNumber(lua_State* L, const char* name) {
  if (!lua_istable(L, 4)) return 0.0;
  lua_getfield(L, 4, name);
  const double value = numberArg(L, -1);
  lua_pop(L, 1);
  return isFinite(value) ? value : 0.0;
}

// Starts from the shared Joint properties and adds the class's own after them. The base descriptor
// is taken by const reference, so one base serves all the joint classes.
void addJointClass(lua_State* L, const ClassDescriptor& joint, const char* name,
                   std::initializer_list<ClassProperty> own) {
  ClassDescriptor descriptor;
  inheritClass(descriptor, joint);
  descriptor.name = name;
  for (const ClassProperty& property : own) addClassProperty(descriptor, property.name, property.getter, property.setter);
  buildClassMetatable(descriptor, L);
}

}  // namespace

// For LINK_RANGE the options decide the constraint. No table, or min and max both 0, gives a
// pivot; min and max both 50 give a pin of length 50; min 10 and max 50 give a slide joint. All
// three become a DRangeJoint, so scripts see one class.
int luaLinkBodyDistance(lua_State* L) {
  const Bodies bodies = linkedBodies(L);
  switch (linkKind(L)) {
    case LINK_RANGE: {
      const double min = optionNumber(L, "min"), max = optionNumber(L, "max");
      cpConstraint* c = nullptr;
      if (rangeEndsEqual(min, max) && rangeEndNearZero(min)) {
        c = cpPivotJointNew(bodies.a, bodies.b, cpvzero);
        // Among the distance links only the pivot and the groove get this guard. It works on the
        // constraint, so the null test comes first.
        if (c != nullptr) installTensorLinkGuard(c);
      } else if (rangeEndsEqual(min, max)) {
        c = newPinJoint(bodies.a, bodies.b, min);
      } else {
        c = cpSlideJointNew(bodies.a, bodies.b, cpvzero, cpvzero, min, max);
      }
      return finishLink(L, c, "DRangeJoint");
    }
    case LINK_SPRING:
      // Rest length, stiffness and damping are passed as 0, as are both anchors; the options are
      // not read here.
      return finishLink(L, cpDampedSpringNew(bodies.a, bodies.b, cpvzero, cpvzero, 0, 0, 0), "DSpringJoint");
    case LINK_SLIDER: {
      // Both groove ends start at the same point, so the groove has no length yet. Its ends are
      // changed through setSolvingVector, which settles the link's place in the space.
      cpConstraint* c = cpGrooveJointNew(bodies.a, bodies.b, cpvzero, cpvzero, cpvzero);
      if (c != nullptr) installTensorLinkGuard(c);
      return finishLink(L, c, "SliderJoint");
    }
    // An unknown kind answers with nil, whereas a constraint that could not be made answers with
    // no value at all.
    default:
      lua_pushnil(L);
      return 1;
  }
}

// Same course as the distance links, but every constraint starts with limits, angles and strengths
// of 0, and min and max are not read from the table for a range.
int luaLinkBodyAngle(lua_State* L) {
  const Bodies bodies = linkedBodies(L);
  switch (linkKind(L)) {
    case LINK_RANGE:
      return finishLink(L, cpRotaryLimitJointNew(bodies.a, bodies.b, 0, 0), "ARangeJoint");
    case LINK_SPRING:
      return finishLink(L, cpDampedRotarySpringNew(bodies.a, bodies.b, 0, 0, 0), "ASpringJoint");
    case LINK_RATCHET:
      return finishLink(L, cpRatchetJointNew(bodies.a, bodies.b, 0, 0), "RatchetRJoint");
    default:
      lua_pushnil(L);
      return 1;
  }
}

// The motor starts at rate 0 and the gear at phase and ratio 0. The ratio decides whether the gear
// can be solved, so its setter is the settling one.
int luaLinkBodySpin(lua_State* L) {
  const Bodies bodies = linkedBodies(L);
  switch (linkKind(L)) {
    case LINK_OFFSET:
      return finishLink(L, cpSimpleMotorNew(bodies.a, bodies.b, 0), "OffsetJoint");
    case LINK_RATIO:
      return finishLink(L, cpGearJointNew(bodies.a, bodies.b, 0, 0), "RatioJoint");
    default:
      lua_pushnil(L);
      return 1;
  }
}

// The link stays in place until the queued call runs, so a script may call this from a step
// callback, when the space is locked.
int luaUnlinkBodies(lua_State* L) {
  queueWithAllArguments(L, unlinkNow);
  return 0;
}

// Returns a new array of the joint objects on one body, or an empty table if it has none.
int luaGetLinks(lua_State* L) {
  BodyRecord* record = checkBodyObject(L, 1);
  lua_newtable(L);
  // Chipmunk takes a C function pointer, so the lambda captures nothing and gets the Lua state
  // through the data pointer.
  cpBodyEachConstraint(
      record->chipmunkBody,
      [](cpBody*, cpConstraint* link, void* data) {
        auto* state = static_cast<lua_State*>(data);
        // The constraint's user data carries a registry reference, which yields the existing joint
        // object instead of a second wrapper.
        lua_rawgeti(state, LUA_REGISTRYINDEX, refOfUserData(cpConstraintGetUserData(link)));
        // Appends at length + 1: the first link goes to 1, the next to 2. The store pops the
        // object, so the table is on top again for the next link.
        lua_rawseti(state, -2, static_cast<lua_Integer>(lua_rawlen(state, -2)) + 1);
      },
      L);
  return 1;
}

// Builds the shared descriptor once, then derives each class from it. No metatable is built for
// Joint itself; it serves only as the base.
void registerJointClasses(lua_State* L) {
  ClassDescriptor joint;
  joint.name = "Joint";
  addClassProperty(joint, "bodyA", getBodyA, nullptr);
  addClassProperty(joint, "bodyB", getBodyB, nullptr);
  addClassProperty(joint, "maxForce", getNumber<anyLink, cpConstraintGetMaxForce>,
                   setNonNegative<cpConstraintSetMaxForce>);
  addClassProperty(joint, "errorBias", getNumber<anyLink, cpConstraintGetErrorBias>,
                   setNonNegative<cpConstraintSetErrorBias>);
  addClassProperty(joint, "maxBias", getNumber<anyLink, cpConstraintGetMaxBias>, setNonNegative<cpConstraintSetMaxBias>);
  addClassProperty(joint, "bodiesCanCollide", getBodiesCanCollide, setBodiesCanCollide);
  addClassProperty(joint, "lastImpulse", getLastImpulse, nullptr);

  // Short names for the kind predicates. They have to be constexpr to serve as template arguments
  // below.
  constexpr Is groove = cpConstraintIsGrooveJoint, spring = cpConstraintIsDampedSpring,
               ratchet = cpConstraintIsRatchetJoint, rotarySpring = cpConstraintIsDampedRotarySpring,
               rotaryLimit = cpConstraintIsRotaryLimitJoint, motor = cpConstraintIsSimpleMotor,
               gear = cpConstraintIsGearJoint;
  // The two groove ends use the settling setter because they decide whether the link can be
  // solved; the anchor on body B does not and is set directly.
  addJointClass(L, joint, "SliderJoint",
                {{"sliderA", getVector<groove, cpGrooveJointGetGrooveA>,
                  setSolvingVector<groove, cpGrooveJointGetGrooveA, cpGrooveJointSetGrooveA>},
                 {"sliderB", getVector<groove, cpGrooveJointGetGrooveB>,
                  setSolvingVector<groove, cpGrooveJointGetGrooveB, cpGrooveJointSetGrooveB>},
                 {"anchorB", getVector<groove, cpGrooveJointGetAnchorB>, setVector<groove, cpGrooveJointSetAnchorB>}});
  addJointClass(L, joint, "DSpringJoint",
                {{"anchorA", getVector<spring, cpDampedSpringGetAnchorA>, setVector<spring, cpDampedSpringSetAnchorA>},
                 {"anchorB", getVector<spring, cpDampedSpringGetAnchorB>, setVector<spring, cpDampedSpringSetAnchorB>},
                 {"restLength", getNumber<spring, cpDampedSpringGetRestLength>,
                  setNumber<spring, cpDampedSpringSetRestLength>},
                 {"stiffness", getNumber<spring, cpDampedSpringGetStiffness>, setNumber<spring, cpDampedSpringSetStiffness>},
                 {"damping", getNumber<spring, cpDampedSpringGetDamping>, setNumber<spring, cpDampedSpringSetDamping>}});
  // These go through the range functions, which choose the accessor by the actual constraint on
  // each call.
  addJointClass(L, joint, "DRangeJoint",
                {{"anchorA", getRangeAnchorA, setRangeAnchorA},
                 {"anchorB", getRangeAnchorB, setRangeAnchorB},
                 {"min", getRangeMin, setRangeMin},
                 {"max", getRangeMax, setRangeMax}});
  addJointClass(L, joint, "RatchetRJoint",
                {{"angle", getNumber<ratchet, cpRatchetJointGetAngle>, setNumber<ratchet, cpRatchetJointSetAngle>},
                 {"phase", getNumber<ratchet, cpRatchetJointGetPhase>, setNumber<ratchet, cpRatchetJointSetPhase>},
                 {"ratchet", getNumber<ratchet, cpRatchetJointGetRatchet>, setNumber<ratchet, cpRatchetJointSetRatchet>}});
  addJointClass(L, joint, "ASpringJoint",
                {{"restAngle", getNumber<rotarySpring, cpDampedRotarySpringGetRestAngle>,
                  setNumber<rotarySpring, cpDampedRotarySpringSetRestAngle>},
                 {"stiffness", getNumber<rotarySpring, cpDampedRotarySpringGetStiffness>,
                  setNumber<rotarySpring, cpDampedRotarySpringSetStiffness>},
                 {"damping", getNumber<rotarySpring, cpDampedRotarySpringGetDamping>,
                  setNumber<rotarySpring, cpDampedRotarySpringSetDamping>}});
  addJointClass(L, joint, "ARangeJoint",
                {{"min", getNumber<rotaryLimit, cpRotaryLimitJointGetMin>, setNumber<rotaryLimit, cpRotaryLimitJointSetMin>},
                 {"max", getNumber<rotaryLimit, cpRotaryLimitJointGetMax>,
                  setNumber<rotaryLimit, cpRotaryLimitJointSetMax>}});
  // The offset that scripts see is the motor's rate.
  addJointClass(L, joint, "OffsetJoint",
                {{"offset", getNumber<motor, cpSimpleMotorGetRate>, setNumber<motor, cpSimpleMotorSetRate>}});
  // Only the ratio needs the settling setter; the phase is set directly.
  addJointClass(L, joint, "RatioJoint",
                {{"ratio", getNumber<gear, cpGearJointGetRatio>,
                  setSolvingNumber<gear, cpGearJointGetRatio, cpGearJointSetRatio>},
                 {"phase", getNumber<gear, cpGearJointGetPhase>, setNumber<gear, cpGearJointSetPhase>}});
}

}  // namespace qv
