#include "physics/links.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <chipmunk/chipmunk_structs.h>

#include "physics/bodies.h"
#include "physics/physics_space.h"
#include "script/call_queue.h"
#include "script/class_system.h"

namespace qv {
namespace {

cpConstraint* linkOfObject(lua_State* L) {
  if (lua_istable(L, 1))
    lua_getfield(L, 1, "V_");
  else
    lua_pushnil(L);
  auto* link = static_cast<cpConstraint*>(checkPhysicsHandle(L, -1, "Link", 1));
  lua_pop(L, 1);
  return link;
}

// A single-precision value's bit pattern as an integer that orders like the value (+0 and
// -0 both 0).
int64_t orderedFloat(double value) {
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  const int64_t magnitude = bits & 0x7fffffffu;
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

}  // namespace

bool rangeEndsEqual(double min, double max) {
  const int64_t difference = orderedFloat(min) - orderedFloat(max);
  return difference >= -3 && difference <= 3;
}

bool rangeEndNearZero(double value) {
  const int64_t ordered = orderedFloat(value);
  return ordered >= -3 && ordered <= 3;
}

const char* linkClassName(const cpConstraint* link) {
  if (cpConstraintIsPivotJoint(link) || cpConstraintIsPinJoint(link) || cpConstraintIsSlideJoint(link)) return "DRangeJoint";
  if (cpConstraintIsDampedSpring(link)) return "DSpringJoint";
  if (cpConstraintIsGrooveJoint(link)) return "SliderJoint";
  if (cpConstraintIsRotaryLimitJoint(link)) return "ARangeJoint";
  if (cpConstraintIsDampedRotarySpring(link)) return "ASpringJoint";
  if (cpConstraintIsRatchetJoint(link)) return "RatchetRJoint";
  if (cpConstraintIsSimpleMotor(link)) return "OffsetJoint";
  return "RatioJoint";
}

const char* linkFunctionName(const cpConstraint* link) {
  if (cpConstraintIsSimpleMotor(link) || cpConstraintIsGearJoint(link)) return "linkBodySpin";
  if (cpConstraintIsRotaryLimitJoint(link) || cpConstraintIsDampedRotarySpring(link) || cpConstraintIsRatchetJoint(link))
    return "linkBodyAngle";
  return "linkBodyDistance";
}

bool linkIsSolvable(const cpConstraint* link) {
  // The links that only turn the bodies against each other divide by the sum of their
  // inverse moments, which is 0 when neither can turn (static, kinematic, or a dynamic
  // body of infinite spinResist); Chipmunk aborts on the rotary spring's.
  if (linkFunctionName(link) != std::string_view("linkBodyDistance")) {
    const cpBody* a = cpConstraintGetBodyA(link);
    const cpBody* b = cpConstraintGetBodyB(link);
    if (!(a->i_inv + b->i_inv > 0.0)) return false;
  }
  if (cpConstraintIsGearJoint(link)) {
    const double ratio = cpGearJointGetRatio(link);
    return ratio != 0.0 && std::isfinite(1.0 / ratio);
  }
  if (cpConstraintIsGrooveJoint(link)) {
    const cpVect a = cpGrooveJointGetGrooveA(link), b = cpGrooveJointGetGrooveB(link);
    return a.x != b.x || a.y != b.y;
  }
  return true;
}

cpConstraint* newPinJoint(cpBody* a, cpBody* b, double distance) {
  // Chipmunk measures a new pin joint between its anchors and prints a warning on the
  // console when they coincide (bodies at one place), though the distance is set right
  // after: such a joint is made with anchor B moved off by more than the positions'
  // rounding, then put back.
  const cpVect origin = cpBodyLocalToWorld(b, cpvzero);
  cpVect anchorB = cpvzero;
  if (!(cpvlength(cpvsub(origin, cpBodyLocalToWorld(a, cpvzero))) > 0.0))
    anchorB = cpv(std::max({1.0, std::fabs(origin.x), std::fabs(origin.y)}), 0.0);
  cpConstraint* pin = cpPinJointNew(a, b, cpvzero, anchorB);
  if (pin == nullptr) return nullptr;
  cpPinJointSetAnchorB(pin, cpvzero);
  cpPinJointSetDist(pin, distance);
  return pin;
}

void makeLink(lua_State* L, cpConstraint* constraint, const char* className, int shellIndex) {
  newHandle(L, "Link", constraint);
  newClassInstance(L, className, shellIndex);
  lua_pushvalue(L, -1);
  cpConstraintSetUserData(constraint, userDataOfRef(luaL_ref(L, LUA_REGISTRYINDEX)));
  recordOf(cpConstraintGetBodyA(constraint))->pendingLinks.push_back(constraint);
  recordOf(cpConstraintGetBodyB(constraint))->pendingLinks.push_back(constraint);
  lua_pushvalue(L, -1);
  lua_pushcfunction(L, attachLink);
  queueCall(L, CALL_PHASE_BLOBS, 1);
  lua_pop(L, 2);
}

int attachLink(lua_State* L) {
  lua_settop(L, 1);
  if (deferWhileLocked(L, attachLink, 1)) return 0;
  cpConstraint* link = linkOfObject(L);
  BodyRecord* a = recordOf(cpConstraintGetBodyA(link));
  BodyRecord* b = recordOf(cpConstraintGetBodyB(link));
  if (!eraseFirst(a->pendingLinks, link)) return 0;  // attached already
  eraseFirst(b->pendingLinks, link);
  a->links.push_back(link);
  b->links.push_back(link);
  if (linkMayEnterSpace(link)) cpSpaceAddConstraint(physicsState.physicsSpace, link);
  return 0;
}

int unlinkNow(lua_State* L) {
  lua_settop(L, 1);
  if (deferWhileLocked(L, unlinkNow, 1)) return 0;
  cpConstraint* link = linkOfObject(L);
  if (cpConstraintGetSpace(link) != nullptr) cpSpaceRemoveConstraint(cpConstraintGetSpace(link), link);
  for (cpBody* body : {cpConstraintGetBodyA(link), cpConstraintGetBodyB(link)}) {
    BodyRecord* record = recordOf(body);
    if (!eraseFirst(record->links, link)) eraseFirst(record->pendingLinks, link);
  }
  invalidateReferencedObject(L, refOfUserData(cpConstraintGetUserData(link)));
  forgetLinkWait(link);
  cpConstraintFree(link);
  return 0;
}

}  // namespace qv
