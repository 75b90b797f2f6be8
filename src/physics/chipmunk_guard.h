#pragma once
// The one layer between the values scripts hand the physics API and Chipmunk.
//
// The Chipmunk library the engine links is a debug build: its assertions call abort() on
// NaN or infinite values, negative friction or elasticity, mass on a body that is not
// dynamic, a dynamic body stepped with zero mass or moment, and changes to the space
// while it is locked (inside a step's callbacks and inside queries). Every call below
// checks what Chipmunk would assert and refuses the change instead (false: nothing
// changed). Callers that can wait (adding, removing, type changes) defer while the space
// is locked; see physics_space.h.

#include <chipmunk/chipmunk.h>

#include <cmath>
#include <vector>

namespace qv {

// A body mass or moment beyond this makes the solver's inverse masses underflow, and a
// link's mass tensor with them, which Chipmunk aborts on.
constexpr double kBodyMassLimit = 1e100;

// Shape geometry, density and shape mass beyond this magnitude make Chipmunk's mass sums
// overflow into infinities and NaN, which its sanity checks abort on.
constexpr double kShapeNumberLimit = 1e18;

inline bool isFinite(double value) { return std::isfinite(value); }
inline bool isFinite(cpVect v) { return std::isfinite(v.x) && std::isfinite(v.y); }
inline bool isShapeNumber(double value) { return std::isfinite(value) && std::fabs(value) <= kShapeNumberLimit; }

// Bodies. New bodies get the guarded integration: a body whose mass or moment is not
// positive is not integrated (Chipmunk aborts on it), and a step that would carry a
// position, angle or velocity past the finite range stops the body instead.
void installGuardedIntegration(cpBody* body);
bool guardSetMass(cpBody* body, double mass);      // dynamic, 0 or more, at most kBodyMassLimit
bool guardSetMoment(cpBody* body, double moment);  // dynamic, positive, at most kBodyMassLimit or infinite
bool guardAccumulateMass(cpBody* body);            // dynamic only
bool guardSetPosition(cpBody* body, cpVect position);
bool guardSetVelocity(cpBody* body, cpVect velocity);
bool guardSetAngle(cpBody* body, double angle);
bool guardSetSpin(cpBody* body, double spin);
bool guardSleep(cpBody* body);  // needs a dynamic body in an unlocked space that sleeps
// Only the three body types, and never while the body's space is locked.
bool guardSetBodyType(cpBody* body, long long type);
bool guardApplyForce(cpBody* body, cpVect force, cpVect worldPoint);

// Shapes.
bool guardSetFriction(cpShape* shape, double friction);    // finite, not negative
bool guardSetElasticity(cpShape* shape, double bounce);    // finite, not negative
bool guardSetDensity(cpShape* shape, double density);      // a shape number
bool guardSetShapeMass(cpShape* shape, double mass);       // a shape number
bool guardSetSurfaceVelocity(cpShape* shape, cpVect velocity);
// A new shape whose mass data is not finite (a polygon of no area has no centre) would
// poison its body's mass once it has any density: such shapes are not made.
bool shapeMassIsSane(const cpShape* shape);
// Appends a shape just made to `out` when its mass is sane and frees it otherwise; a null
// shape (none was made) is passed over.
void keepSaneShape(cpShape* shape, std::vector<cpShape*>& out);

// Links whose solver inverts a 2 x 2 mass tensor (pivot and groove joints): when a body
// is far too small for the distance of its anchor, rounding makes the tensor singular and
// Chipmunk aborts. Their pre-solve guard lowers such bodies' inverse moment for the step
// (they turn less easily); releaseHeldRotations gives it back once the step is over.
void installTensorLinkGuard(cpConstraint* link);
void releaseHeldRotations();

// The space.
bool guardSetGravity(cpSpace* space, cpVect gravity);
bool spaceIsLocked(const cpSpace* space);

}  // namespace qv

namespace qv {
// Clears velocities, forces and torques that are no longer finite (a solver impulse on a
// linked body of no mass gives NaN), so that Chipmunk's sanity check in the next setter
// passes. The guard functions call it themselves.
void repairMotion(cpBody* body);
// After a step: the solver turns the impulses of a link on a body of no or tiny mass
// into NaN or infinities, which reach the other body too (static or not). The motion of
// every body of the space that was left so is cleared, so scripts never read it and the
// next step starts from finite motion.
void repairSpaceMotion(cpSpace* space);
// False for a dynamic body whose mass or moment is not positive: Chipmunk's solver would
// turn any impulse on it into NaN, so its contacts are not solved.
bool isSimulatable(const cpBody* body);
}  // namespace qv
