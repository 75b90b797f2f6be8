/*
 * Collects a space's shapes and constraints as plain line segments, sorted into an opaque and a
 * translucent list. collectPhysicsLines empties the lists and gives Chipmunk a set of callbacks
 * with the lists as their user data; Chipmunk's walk then calls them, and those that draw pick a
 * list by colour and append to it. The callbacks do not clear anything, so direct calls add to
 * what the lists already hold.
 */
#include "physics/debug_lines.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qv {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr cpSpaceDebugColor kWhite = {1, 1, 1, 1};
constexpr cpSpaceDebugColor kSensorColour = {0.25f, 0.25f, 0.25f, 0.25f};
constexpr cpSpaceDebugColor kConstraintColour = {0.75f, 0.75f, 0.75f, 0.75f};
constexpr cpSpaceDebugColor kCollisionPointColour = {0.5f, 0.5f, 0.5f, 0.5f};

// `data` must point to a PhysicsLineLists, as the cast checks nothing. Only an alpha of exactly 1
// counts as opaque: kWhite does, the 0.25 of sensors and the 0.75 of constraints do not.
std::vector<PhysicsLine>& listFor(cpDataPointer data, cpSpaceDebugColor colour) {
  auto* lists = static_cast<PhysicsLineLists*>(data);
  return colour.a == 1.0f ? lists->opaque : lists->translucent;
}

void append(std::vector<PhysicsLine>& list, cpVect a, cpVect b) {
  list.push_back({static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y)});
}

// Chipmunk calls the dot callback without a null check when it draws joints, so one must be set
// even though a dot gives no line.
void debugDrawDot(cpFloat, cpVect, cpSpaceDebugColor, cpDataPointer) {}

cpSpaceDebugColor debugColorForShape(cpShape* shape, cpDataPointer) {
  return cpShapeGetSensor(shape) ? kSensorColour : kWhite;
}

}  // namespace

void debugDrawCircle(cpVect centre, cpFloat angle, cpFloat radius, cpSpaceDebugColor, cpSpaceDebugColor fill,
                     cpDataPointer lists) {
  // About one line per two units of circumference: radius 10 gives 31 lines, radius 0.9 gives 2
  // and so draws nothing. The cap of 100 is applied before the cast, so a huge radius cannot
  // overflow the int.
  const double whole = std::trunc(std::fabs(radius) * kPi);
  if (!(whole > 2.0)) return;  // also NaN
  const int k = static_cast<int>(std::min(whole, 100.0));
  std::vector<PhysicsLine>& list = listFor(lists, fill);
  const double c = std::cos(angle), s = std::sin(angle);
  const double stepCos = std::cos(2.0 * kPi / k), stepSin = std::sin(2.0 * kPi / k);
  double x = static_cast<float>(radius * c), y = static_cast<float>(radius * s);
  for (int i = 0; i < k; ++i) {
    // Turns the last point by one fixed step, which spares a sine and cosine per line.
    const double nx = x * stepCos - y * stepSin, ny = x * stepSin + y * stepCos;
    append(list, cpvadd(centre, cpv(x, y)), cpvadd(centre, cpv(nx, ny)));
    x = nx;
    y = ny;
  }
  // The two diameters show the rotation.
  append(list, cpvadd(centre, cpv(-radius * c, -radius * s)), cpvadd(centre, cpv(radius * c, radius * s)));
  append(list, cpvadd(centre, cpv(-radius * s, radius * c)), cpvadd(centre, cpv(radius * s, -radius * c)));
}

void debugDrawSegment(cpVect a, cpVect b, cpSpaceDebugColor colour, cpDataPointer lists) {
  append(listFor(lists, colour), a, b);
}

void debugDrawFatSegment(cpVect a, cpVect b, cpFloat radius, cpSpaceDebugColor outline, cpSpaceDebugColor fill,
                         cpDataPointer lists) {
  // The fill colour picks the list because it comes from debugColorForShape; the outline colour is
  // kWhite for sensors too.
  std::vector<PhysicsLine>& list = listFor(lists, fill);
  // Thin segments, and a NaN radius, become their centre line alone.
  if (!(radius > static_cast<double>(0.51f))) {
    append(list, a, b);
    return;
  }
  const cpVect d = cpvsub(b, a);
  const double s = radius / (cpvlength(d) + DBL_MIN);
  // At right angles to the segment and `radius` long: from (0, 0) to (10, 0) with radius 2, s is
  // 0.2 and side is (0, 2).
  const cpVect side = cpvmult(cpv(-d.y, d.x), s);
  append(list, cpvadd(a, side), cpvadd(b, side));
  append(list, cpvsub(a, side), cpvsub(b, side));
  debugDrawCircle(a, 0.0, radius, outline, fill, lists);
  debugDrawCircle(b, 0.0, radius, outline, fill, lists);
}

void debugDrawPolygon(int count, const cpVect* points, cpFloat, cpSpaceDebugColor, cpSpaceDebugColor fill,
                      cpDataPointer lists) {
  if (count <= 0) return;  // no last point to close from
  std::vector<PhysicsLine>& list = listFor(lists, fill);
  append(list, points[count - 1], points[0]);
  for (int i = 1; i < count; ++i) append(list, points[i - 1], points[i]);
}

void collectPhysicsLines(cpSpace* space, PhysicsLineLists& lists) {
  lists.opaque.clear();
  lists.translucent.clear();
  // Checked after the clearing, so a null space leaves both lists empty and not stale.
  if (space == nullptr) return;
  cpSpaceDebugDrawOptions options{};
  options.drawCircle = debugDrawCircle;
  options.drawSegment = debugDrawSegment;
  options.drawFatSegment = debugDrawFatSegment;
  options.drawPolygon = debugDrawPolygon;
  options.drawDot = debugDrawDot;
  options.flags = static_cast<cpSpaceDebugDrawFlags>(CP_SPACE_DEBUG_DRAW_SHAPES | CP_SPACE_DEBUG_DRAW_CONSTRAINTS);
  options.shapeOutlineColor = kWhite;
  options.colorForShape = debugColorForShape;
  options.constraintColor = kConstraintColour;
  options.collisionPointColor = kCollisionPointColour;
  options.data = &lists;
  cpSpaceDebugDraw(space, &options);
}

}  // namespace qv
