#include "physics/seam_contacts.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <cmath>

#include "physics/ground_contact.h"

namespace qv {
namespace {

// A body that is more than this past every open face went into the ground, and is the
// outline contacts' (outline_contacts.h): walking and resting bodies sink by the collision
// slop only. A contact through a covered face, Chipmunk's or one those contacts turned to
// the face a body came in by, is a seam's when the body is within this of an open face.
constexpr double kShallow = 2.0;
// How far past a face its outside is looked at: well under the slop, well over rounding.
constexpr double kProbe = 0.05;
// A normal within this of a face's (cosine) is that face's.
constexpr double kSameWay = 0.999;
// A contact point within this of a face's line lies on it.
constexpr double kOnFace = 0.5;

// Whether p lies inside a solid shape of the ground's body other than the ground. Asked
// of the indexes that can hold the body's shapes only (a static body's, and a sleeping
// body's, are in the static one), and exactly only of the body's own: a space query would
// also walk every moving body near the ground.
bool coveredBySibling(const cpShape* ground, cpVect p) {
  struct Query {
    const cpShape* ground;
    cpVect p;
    bool covered;
  } query{ground, p, false};
  const auto test = [](void*, void* object, cpCollisionID id, void* data) {
    auto* q = static_cast<Query*>(data);
    auto* shape = static_cast<cpShape*>(object);
    if (!q->covered && shape != q->ground && shape->body == q->ground->body && !cpShapeGetSensor(shape) &&
        cpShapePointQuery(shape, q->p, nullptr) < 0)
      q->covered = true;
    return id;
  };
  const cpSpace* space = cpShapeGetSpace(ground);
  const cpBB point = cpBBNewForCircle(p, 0);
  cpSpatialIndexQuery(space->staticShapes, &query, point, test, &query);
  if (!query.covered && cpBodyGetType(ground->body) != CP_BODY_TYPE_STATIC)
    cpSpatialIndexQuery(space->dynamicShapes, &query, point, test, &query);
  return query.covered;
}

// A face of the ground polygon in world space: outward unit normal, the line
// dot(normal, p) = offset, and its ends.
struct Face {
  cpVect normal, a, b;
  double offset;
};

int facesOf(const cpShape* ground, Face* out, int most) {
  const cpBody* body = cpShapeGetBody(ground);
  const int n = std::min(cpPolyShapeGetCount(ground), most);
  const double r = cpPolyShapeGetRadius(ground);
  for (int k = 0; k < n; ++k) {
    const cpVect a = cpBodyLocalToWorld(body, cpPolyShapeGetVert(ground, k));
    const cpVect b = cpBodyLocalToWorld(body, cpPolyShapeGetVert(ground, (k + 1) % n));
    const cpVect normal = cpvnormalize(cpvperp(cpvsub(a, b)));  // counter-clockwise: outward is right of a->b
    out[k] = {normal, a, b, cpvdot(normal, a) + r};
  }
  return n;
}

// The point of the face nearest p.
cpVect onFace(const Face& face, cpVect p) {
  const cpVect ab = cpvsub(face.b, face.a);
  const double length = cpvlengthsq(ab);
  const double t = length > 0 ? std::clamp(cpvdot(cpvsub(p, face.a), ab) / length, 0.0, 1.0) : 0.0;
  return cpvadd(face.a, cpvmult(ab, t));
}

// Turns the contact of `other` with the polygon `ground` to the ground's nearest open face
// when Chipmunk met it through a covered one; false when it leaves the contact as it is.
bool turnToOpenFace(cpArbiter* arbiter, cpContactPointSet& set, const cpShape* ground, const cpShape* other,
                    bool groundIsA) {
  if (ground->klass->type != CP_POLY_SHAPE) return false;
  // Bodies of circles and polygons only: a segment's ends are no side of it.
  if (other->klass->type != CP_CIRCLE_SHAPE && other->klass->type != CP_POLY_SHAPE) return false;
  const cpBody* body = cpShapeGetBody(ground);
  // A body's only shape has no seam.
  if (body->shapeList == nullptr || body->shapeList->next == nullptr) return false;
  constexpr int kMostFaces = 64;
  Face faces[kMostFaces];
  const int n = facesOf(ground, faces, kMostFaces);
  if (n < 3) return false;
  const cpVect normal = groundIsA ? set.normal : cpvneg(set.normal);  // out of the ground
  int met = -1;
  double closest = kSameWay;
  for (int k = 0; k < n; ++k) {
    const double along = cpvdot(faces[k].normal, normal);
    if (along < closest) continue;
    bool near = true;
    for (int j = 0; j < set.count && near; ++j) {
      const cpVect g = groundIsA ? set.points[j].pointA : set.points[j].pointB;
      near = std::abs(cpvdot(faces[k].normal, g) - faces[k].offset) < kOnFace;
    }
    if (near) met = k, closest = along;
  }
  if (met < 0) return false;
  // The face is a seam where its outside, beside the contact, is another shape's inside.
  bool covered = false;
  for (int j = 0; j < set.count && !covered; ++j) {
    const cpVect g = groundIsA ? set.points[j].pointA : set.points[j].pointB;
    covered = coveredBySibling(ground, cpvadd(onFace(faces[met], g), cpvmult(faces[met].normal, kProbe)));
  }
  if (!covered) return false;

  // The open face the other shape is least deep past: the one a single shape would have.
  int best = -1;
  double least = kShallow;
  cpVect bestPoints[2];
  double bestDepths[2];
  int bestCount = 0;
  for (int k = 0; k < n; ++k) {
    if (k == met) continue;
    cpVect points[2];
    const int count = furthestPoints(other, cpvneg(faces[k].normal), 2, points);
    if (count == 0) return false;
    double depths[2], deepest = -INFINITY;
    for (int j = 0; j < count; ++j) {
      depths[j] = faces[k].offset - cpvdot(faces[k].normal, points[j]);
      deepest = std::max(deepest, depths[j]);
    }
    if (!std::isfinite(deepest) || deepest >= least) continue;
    if (coveredBySibling(ground, cpvadd(onFace(faces[k], points[0]), cpvmult(faces[k].normal, kProbe)))) continue;
    best = k, least = deepest, bestCount = count;
    std::copy(points, points + count, bestPoints);
    std::copy(depths, depths + count, bestDepths);
  }
  if (best < 0) return false;
  pushOutAlong(arbiter, set, groundIsA, faces[best].normal, bestPoints, bestDepths, bestCount);
  return true;
}

}  // namespace

void meetSeamlessGround(cpArbiter* arbiter) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  if (cpShapeGetSensor(a) || cpShapeGetSensor(b)) return;
  cpContactPointSet set = cpArbiterGetContactPointSet(arbiter);
  if (set.count < 1) return;
  if (!std::isfinite(set.normal.x) || !std::isfinite(set.normal.y)) return;
  // The ground is the side whose body stays put; when both may move, either may be it.
  const bool aMoves = cpBodyGetType(cpShapeGetBody(a)) == CP_BODY_TYPE_DYNAMIC;
  const bool bMoves = cpBodyGetType(cpShapeGetBody(b)) == CP_BODY_TYPE_DYNAMIC;
  if (!aMoves || bMoves) {
    if (turnToOpenFace(arbiter, set, a, b, true)) return;
  }
  if (!bMoves || aMoves) turnToOpenFace(arbiter, set, b, a, false);
}

}  // namespace qv
