#include "physics/seam_contacts.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <cmath>

#include "physics/ground_contact.h"

namespace qv {
namespace {

// Deeper than this, a contact is the outline contacts' (outline_contacts.h), or a body's
// that truly went in: walking and resting bodies sink by the collision slop only. A
// contact through a covered face is a seam's when the body is within this of an open face.
constexpr double kShallow = 2.0;
// How far past a face its outside is looked at: well under the slop, well over rounding.
constexpr double kProbe = 0.05;
// A normal within this of a face's (cosine) is that face's.
constexpr double kSameWay = 0.999;
// A contact point within this of a face's line lies on it.
constexpr double kOnFace = 0.5;

// Calls visit(shape) for the shapes of the ground's body whose bounding boxes meet `box`,
// until it returns true. Asked of the indexes that can hold the body's shapes only (a
// static body's, and a sleeping body's, are in the static one): a space query would also
// walk every moving body near the ground.
template <class Visit>
void forShapesOfBody(const cpShape* ground, cpBB box, Visit visit) {
  struct Query {
    const cpShape* ground;
    Visit& visit;
    bool done;
  } query{ground, visit, false};
  const auto test = [](void*, void* object, cpCollisionID id, void* data) {
    auto* q = static_cast<Query*>(data);
    auto* shape = static_cast<cpShape*>(object);
    if (!q->done && shape != q->ground && shape->body == q->ground->body && !cpShapeGetSensor(shape))
      q->done = q->visit(shape);
    return id;
  };
  const cpSpace* space = cpShapeGetSpace(ground);
  cpSpatialIndexQuery(space->staticShapes, &query, box, test, &query);
  if (!query.done && cpBodyGetType(ground->body) != CP_BODY_TYPE_STATIC)
    cpSpatialIndexQuery(space->dynamicShapes, &query, box, test, &query);
}

// Whether p lies inside a solid shape of the ground's body other than the ground: just
// past a face, whether another shape covers that face there.
bool coveredBySibling(const cpShape* ground, cpVect p) {
  bool covered = false;
  forShapesOfBody(ground, cpBBNewForCircle(p, 0), [&](const cpShape* other) {
    covered = cpShapePointQuery(other, p, nullptr) < 0;
    return covered;
  });
  return covered;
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

// The most shapes of the ground's body beside a contact that are looked at.
constexpr int kMostNeighbours = 8;

// The other polygons of the ground's body that reach within the slop of the other shape.
int shapesBeside(const cpShape* ground, const cpShape* other, const cpShape** out) {
  int count = 0;
  const cpBB box = cpShapeGetBB(other);
  forShapesOfBody(ground, cpBBNew(box.l - kShallow, box.b - kShallow, box.r + kShallow, box.t + kShallow),
                  [&](const cpShape* shape) {
                    if (shape->klass->type == CP_POLY_SHAPE) out[count++] = shape;
                    return count >= kMostNeighbours;
                  });
  return count;
}

// Whether one of the points lies within the slop of the face itself, not only of its line.
bool near(const Face& face, const cpVect* points, int count) {
  for (int j = 0; j < count; ++j)
    if (cpvdist(points[j], onFace(face, points[j])) < kShallow) return true;
  return false;
}

// Turns the contact of `other` with the polygon `ground` to the nearest open face of the
// ground or of a polygon of its body beside it when Chipmunk met it through a covered one;
// false when it leaves the contact as it is.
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
    bool onIt = true;
    for (int j = 0; j < set.count && onIt; ++j) {
      const cpVect g = groundIsA ? set.points[j].pointA : set.points[j].pointB;
      onIt = std::abs(cpvdot(faces[k].normal, g) - faces[k].offset) < kOnFace;
    }
    if (onIt) met = k, closest = along;
  }
  if (met < 0) return false;
  // The face is a seam where its outside, beside the contact, is another shape's inside,
  // and the contact reaches no further along the face than a step a walker goes over: a
  // body pressed against the open face of a wall above a floor that covers the wall's foot
  // (a grown piece) meets the wall, and is not turned to the floor's top.
  cpVect coveredAt{0, 0};
  bool covered = false;
  for (int j = 0; j < set.count && !covered; ++j) {
    const cpVect g = onFace(faces[met], groundIsA ? set.points[j].pointA : set.points[j].pointB);
    covered = coveredBySibling(ground, cpvadd(g, cpvmult(faces[met].normal, kProbe)));
    coveredAt = g;
  }
  if (!covered) return false;
  for (int j = 0; j < set.count; ++j)
    if (!(cpvdist(coveredAt, onFace(faces[met], groundIsA ? set.points[j].pointA : set.points[j].pointB)) < kShallow))
      return false;

  // The open face the other shape is least deep past: the one a single shape would have.
  // The ground's own faces first, then those of the shapes of its body beside the other
  // shape, whose face may be the open top over a piece that has none of its own (a slab
  // under a diagonal cut), where the other shape is over that face.
  const cpShape* owners[kMostNeighbours];
  const int neighbours = shapesBeside(ground, other, owners);
  double least = kShallow;
  Face bestFace{};
  cpVect bestPoints[2];
  double bestDepths[2];
  int bestCount = 0;
  for (int o = -1; o < neighbours; ++o) {
    const cpShape* owner = o < 0 ? ground : owners[o];
    Face ownFaces[kMostFaces];
    const int count = o < 0 ? n : facesOf(owner, ownFaces, kMostFaces);
    const Face* list = o < 0 ? faces : ownFaces;
    for (int k = 0; k < count; ++k) {
      if (o < 0 && k == met) continue;
      const Face& face = list[k];
      cpVect points[2];
      const int found = furthestPoints(other, cpvneg(face.normal), 2, points);
      if (found == 0) return false;
      double depths[2], deepest = -INFINITY;
      for (int j = 0; j < found; ++j) {
        depths[j] = face.offset - cpvdot(face.normal, points[j]);
        deepest = std::max(deepest, depths[j]);
      }
      if (!std::isfinite(deepest) || deepest >= least) continue;
      if (o >= 0 && !near(face, points, found)) continue;
      if (coveredBySibling(owner, cpvadd(onFace(face, points[0]), cpvmult(face.normal, kProbe)))) continue;
      least = deepest, bestCount = found, bestFace = face;
      std::copy(points, points + found, bestPoints);
      std::copy(depths, depths + found, bestDepths);
    }
  }
  if (bestCount == 0) return false;
  pushOutAlong(arbiter, set, groundIsA, bestFace.normal, bestPoints, bestDepths, bestCount);
  return true;
}

}  // namespace

void meetSeamlessGround(cpArbiter* arbiter) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  if (cpShapeGetSensor(a) || cpShapeGetSensor(b)) return;
  cpContactPointSet set = cpArbiterGetContactPointSet(arbiter);
  if (set.count < 1) return;
  for (int j = 0; j < set.count; ++j)
    if (!(set.points[j].distance > -kShallow)) return;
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
