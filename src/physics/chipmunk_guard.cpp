#include "physics/chipmunk_guard.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// Chipmunk declares this only in its private header, whose declarations lack C linkage.
extern "C" void cpBodyAccumulateMassFromShapes(cpBody* body);

namespace qv {
namespace {

bool isDynamic(const cpBody* body) { return cpBodyGetType(const_cast<cpBody*>(body)) == CP_BODY_TYPE_DYNAMIC; }

// Chipmunk's own integration without its abort: a body that cannot be simulated keeps its
// velocity, and forces are cleared every step either way, as Chipmunk clears them.
void guardedVelocity(cpBody* body, cpVect gravity, cpFloat damping, cpFloat dt) {
  if (cpBodyGetType(body) == CP_BODY_TYPE_KINEMATIC) return;
  const bool simulated = body->m > 0.0 && body->i > 0.0;
  const cpVect force = body->f;
  const double torque = body->t;
  body->f = cpvzero;
  body->t = 0.0;
  if (!simulated) return;
  const cpVect v = cpvadd(cpvmult(body->v, damping), cpvmult(cpvadd(gravity, cpvmult(force, body->m_inv)), dt));
  const double w = body->w * damping + torque * body->i_inv * dt;
  if (!isFinite(v) || !std::isfinite(w)) return;
  body->v = v;
  body->w = w;
}

// Motion that would leave the finite range (a huge speed, a solver impulse on a body of
// no mass) stops the body instead of reaching Chipmunk's sanity check.
void guardedPosition(cpBody* body, cpFloat dt) {
  const cpVect v = cpvadd(body->v, body->v_bias);
  const double w = body->w + body->w_bias;
  const cpVect p = cpvadd(body->p, cpvmult(v, dt));
  const double a = body->a + w * dt;
  if (!isFinite(p) || !std::isfinite(a) || !isFinite(body->f) || !std::isfinite(body->t)) {
    body->v = body->v_bias = cpvzero;
    body->w = body->w_bias = 0.0;
    body->f = cpvzero;
    body->t = 0.0;
    return;
  }
  cpBodyUpdatePosition(body, dt);
}

// Bodies whose turning a tensor link damps for this step, with their own inverse moment.
std::vector<std::pair<cpBody*, double>>& heldRotations() {
  static std::vector<std::pair<cpBody*, double>> held;
  return held;
}

// Lowers the body's inverse moment until its rotational term stays below `limit`, never to
// 0: links that turn bodies against each other (rotary springs) divide by the sum.
void damRotation(cpBody* body, double distanceSq, double limit) {
  if (!(body->i_inv * distanceSq > limit)) return;
  bool saved = false;
  for (const auto& entry : heldRotations()) saved = saved || entry.first == body;
  if (!saved) heldRotations().emplace_back(body, body->i_inv);
  body->i_inv = std::max(limit / distanceSq, 1e-300);
}

// The tensor is m I + i_a S(r1) + i_b S(r2) with S of rank one; its computed determinant
// loses the mass term entirely once the rotational terms outweigh it by about 2^53. A
// margin of 1e11 per body keeps well clear of that.
void guardTensorLink(cpConstraint* link, cpSpace*) {
  cpBody* a = cpConstraintGetBodyA(link);
  cpBody* b = cpConstraintGetBodyB(link);
  cpVect anchorA, anchorB;
  if (cpConstraintIsPivotJoint(link)) {
    anchorA = cpPivotJointGetAnchorA(link);
    anchorB = cpPivotJointGetAnchorB(link);
  } else {
    // The groove's farther end bounds where its anchor on body A can be.
    const cpVect g1 = cpvsub(cpGrooveJointGetGrooveA(link), a->cog);
    const cpVect g2 = cpvsub(cpGrooveJointGetGrooveB(link), a->cog);
    anchorA = cpvadd(a->cog, cpvlengthsq(g1) > cpvlengthsq(g2) ? g1 : g2);
    anchorB = cpGrooveJointGetAnchorB(link);
  }
  const double limit = 1e11 * (a->m_inv + b->m_inv);
  if (!(limit > 0.0) || !std::isfinite(limit)) return;  // a body of no mass: NaN, no abort
  damRotation(a, cpvlengthsq(cpvsub(anchorA, a->cog)), limit);
  damRotation(b, cpvlengthsq(cpvsub(anchorB, b->cog)), limit);
}

}  // namespace

void installTensorLinkGuard(cpConstraint* link) { cpConstraintSetPreSolveFunc(link, guardTensorLink); }

void releaseHeldRotations() {
  for (auto [body, inverseMoment] : heldRotations()) body->i_inv = inverseMoment;
  heldRotations().clear();
}

void repairMotion(cpBody* body) {
  if (!isFinite(body->v)) body->v = cpvzero;
  if (!isFinite(body->v_bias)) body->v_bias = cpvzero;
  if (!std::isfinite(body->w)) body->w = 0.0;
  if (!std::isfinite(body->w_bias)) body->w_bias = 0.0;
  if (!isFinite(body->f)) body->f = cpvzero;
  if (!std::isfinite(body->t)) body->t = 0.0;
}

void repairSpaceMotion(cpSpace* space) {
  cpSpaceEachBody(space, [](cpBody* body, void*) { repairMotion(body); }, nullptr);
}

bool isSimulatable(const cpBody* body) { return !isDynamic(body) || (body->m > 0.0 && body->i > 0.0); }

void installGuardedIntegration(cpBody* body) {
  cpBodySetVelocityUpdateFunc(body, guardedVelocity);
  cpBodySetPositionUpdateFunc(body, guardedPosition);
}

bool guardSetMass(cpBody* body, double mass) {
  if (!isDynamic(body) || !(mass >= 0.0) || !(mass <= kBodyMassLimit)) return false;
  repairMotion(body);
  cpBodySetMass(body, mass);
  return true;
}

bool guardSetMoment(cpBody* body, double moment) {
  // An infinite moment is Chipmunk's own (static bodies have it): its inverse is exactly 0,
  // which the solver handles, unlike the underflow of a huge finite one.
  if (!isDynamic(body) || !(moment > 0.0) || !(moment <= kBodyMassLimit || moment == INFINITY)) return false;
  repairMotion(body);
  cpBodySetMoment(body, moment);
  return true;
}

bool guardAccumulateMass(cpBody* body) {
  if (!isDynamic(body)) return false;
  repairMotion(body);
  cpBodyAccumulateMassFromShapes(body);
  return true;
}

bool guardSetPosition(cpBody* body, cpVect position) {
  if (!isFinite(position)) return false;
  repairMotion(body);
  cpBodySetPosition(body, position);
  return true;
}

bool guardSetVelocity(cpBody* body, cpVect velocity) {
  if (!isFinite(velocity)) return false;
  repairMotion(body);
  cpBodySetVelocity(body, velocity);
  return true;
}

bool guardSetAngle(cpBody* body, double angle) {
  if (!std::isfinite(angle)) return false;
  repairMotion(body);
  cpBodySetAngle(body, angle);
  return true;
}

bool guardSetSpin(cpBody* body, double spin) {
  if (!std::isfinite(spin)) return false;
  repairMotion(body);
  cpBodySetAngularVelocity(body, spin);
  return true;
}

bool guardSleep(cpBody* body) {
  cpSpace* space = cpBodyGetSpace(body);
  if (space == nullptr || cpSpaceIsLocked(space) || !isDynamic(body)) return false;
  if (!(cpSpaceGetSleepTimeThreshold(space) < INFINITY)) return false;  // sleeping is off
  cpBodySleep(body);
  return true;
}

bool guardSetBodyType(cpBody* body, long long type) {
  if (type != CP_BODY_TYPE_DYNAMIC && type != CP_BODY_TYPE_KINEMATIC && type != CP_BODY_TYPE_STATIC) return false;
  cpSpace* space = cpBodyGetSpace(body);
  if (space != nullptr && cpSpaceIsLocked(space)) return false;
  repairMotion(body);
  cpBodySetType(body, static_cast<cpBodyType>(type));
  return true;
}

bool guardApplyForce(cpBody* body, cpVect force, cpVect worldPoint) {
  if (!isFinite(force) || !isFinite(worldPoint)) return false;
  cpBodyApplyForceAtWorldPoint(body, force, worldPoint);
  if (!isFinite(body->f) || !std::isfinite(body->t)) {  // sums of huge forces
    body->f = cpvzero;
    body->t = 0.0;
  }
  return true;
}

bool guardSetFriction(cpShape* shape, double friction) {
  if (!std::isfinite(friction) || friction < 0.0) return false;
  cpShapeSetFriction(shape, friction);
  return true;
}

bool guardSetElasticity(cpShape* shape, double bounce) {
  if (!std::isfinite(bounce) || bounce < 0.0) return false;
  cpShapeSetElasticity(shape, bounce);
  return true;
}

bool guardSetDensity(cpShape* shape, double density) {
  if (!isShapeNumber(density) || !isShapeNumber(density * shape->massInfo.area)) return false;
  repairMotion(cpShapeGetBody(shape));
  cpShapeSetDensity(shape, density);
  return true;
}

bool guardSetShapeMass(cpShape* shape, double mass) {
  if (!isShapeNumber(mass)) return false;
  repairMotion(cpShapeGetBody(shape));
  cpShapeSetMass(shape, mass);
  return true;
}

bool guardSetSurfaceVelocity(cpShape* shape, cpVect velocity) {
  if (!isFinite(velocity)) return false;
  cpShapeSetSurfaceVelocity(shape, velocity);
  return true;
}

bool shapeMassIsSane(const cpShape* shape) {
  const cpShapeMassInfo& info = shape->massInfo;
  return isShapeNumber(info.m) && std::isfinite(info.i) && isShapeNumber(info.area) && isFinite(info.cog);
}

void keepSaneShape(cpShape* shape, std::vector<cpShape*>& out) {
  if (shape == nullptr) return;
  if (!shapeMassIsSane(shape)) {
    cpShapeFree(shape);
    return;
  }
  out.push_back(shape);
}

bool guardSetGravity(cpSpace* space, cpVect gravity) {
  if (!isFinite(gravity)) return false;
  cpSpaceSetGravity(space, gravity);
  return true;
}

bool spaceIsLocked(const cpSpace* space) { return space != nullptr && cpSpaceIsLocked(const_cast<cpSpace*>(space)); }

}  // namespace qv
