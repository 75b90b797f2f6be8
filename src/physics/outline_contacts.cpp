#include "physics/outline_contacts.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "physics/outline_pieces.h"
#include "physics/seam_contacts.h"

namespace qv {
namespace {

// A body that sinks less than this under the edge it crossed is left to Chipmunk: resting
// or walking, it sinks by the collision slop only, and so little that every piece's
// nearest edge is the outline's own. One that moves less a step cannot sink more.
constexpr double kDeepContact = 2.0;
// Back within this of the crossed edge, the body is at the surface, where Chipmunk's own
// contacts agree with the outline's again.
constexpr double kBackAtTheEdge = 0.5;

// The edge a body crossed, as the line dot(normal, p) = offset in the ground body's frame.
struct CrossedEdge {
  cpVect normal;
  double offset;
};

// The edge each sunk body crossed into each outline, shared by all the pieces it meets
// there: a piece it only reaches once it is deep has no crossing of its own to go by.
// An entry lasts while some contact renews it at every step.
struct SunkBody {
  const cpSpace* space;
  const cpBody* body;
  cpCollisionType outline;
  bool operator==(const SunkBody&) const = default;
};
struct SunkBodyHash {
  size_t operator()(const SunkBody& key) const {
    const size_t where = std::hash<const void*>()(key.body) ^ (std::hash<const void*>()(key.space) << 1);
    return where ^ (key.outline * 0x9e3779b97f4a7c15ull);
  }
};
struct Crossing {
  CrossedEdge edge;
  cpTimestamp renewed;
};
std::unordered_map<SunkBody, Crossing, SunkBodyHash> crossings;

// Drops the space's crossings no contact renewed in the last step (bodies freed or moved
// out while sunk), once there are enough of them to matter.
void pruneCrossings(const cpSpace* space, cpTimestamp now) {
  if (crossings.size() < 64) return;
  std::erase_if(crossings, [space, now](const auto& entry) {
    return entry.first.space == space && entry.second.renewed + 1 < now;
  });
}

bool insidePiece(const OutlinePiece& piece, cpVect p) {
  const size_t n = piece.corners.size();
  for (size_t k = 0; k < n; ++k) {
    const cpVect a = piece.corners[k], edge = cpvsub(piece.corners[(k + 1) % n], a);
    if (cpvcross(edge, cpvsub(p, a)) < -piece.radius * cpvlength(edge)) return false;
  }
  return true;
}

struct Entry {
  double at;  // along the move, 0 to 1
  cpVect normal;
  cpVect point;
};

// Where the move from `from` to `to` enters the convex piece, through which edge
// (Cyrus-Beck clipping), if it does.
std::optional<Entry> enterPiece(const OutlinePiece& piece, cpVect from, cpVect to) {
  const size_t n = piece.corners.size();
  double enter = 0, leave = 1;
  std::optional<cpVect> through;
  for (size_t k = 0; k < n; ++k) {
    const cpVect a = piece.corners[k], edge = cpvsub(piece.corners[(k + 1) % n], a);
    const double length = cpvlength(edge);
    if (length == 0) continue;
    const cpVect outward = cpv(edge.y / length, -edge.x / length);
    const double limit = cpvdot(outward, a) + piece.radius;
    const double f0 = cpvdot(outward, from) - limit, f1 = cpvdot(outward, to) - limit;
    if (f0 > 0 && f1 > 0) return std::nullopt;
    if (f0 > 0) {
      const double t = f0 / (f0 - f1);
      if (t >= enter) enter = t, through = outward;
    } else if (f1 > 0) {
      leave = std::min(leave, f0 / (f0 - f1));
    }
  }
  if (!through || enter > leave) return std::nullopt;
  return Entry{enter, *through, cpvlerp(from, to, enter)};
}

// The first edge of the outline the move crosses: the earliest entry into any piece, when
// the move starts outside them all (an earlier entry would be into a piece covering it).
std::optional<Entry> enterOutline(const OutlinePieces& pieces, cpVect from, cpVect to) {
  std::optional<Entry> first;
  for (const OutlinePiece& piece : pieces) {
    if (insidePiece(piece, from)) return std::nullopt;
    const std::optional<Entry> entry = enterPiece(piece, from, to);
    if (entry && (!first || entry->at < first->at)) first = entry;
  }
  return first;
}

// The points of a shape furthest along `way` (world frame, unit): up to `count` of them,
// the furthest first.
int furthestPoints(const cpShape* shape, cpVect way, int count, cpVect* out) {
  const cpBody* body = cpShapeGetBody(shape);
  switch (shape->klass->type) {
    case CP_CIRCLE_SHAPE: {
      const cpVect centre = cpBodyLocalToWorld(body, cpCircleShapeGetOffset(shape));
      out[0] = cpvadd(centre, cpvmult(way, cpCircleShapeGetRadius(shape)));
      return 1;
    }
    case CP_SEGMENT_SHAPE: {
      const double r = cpSegmentShapeGetRadius(shape);
      cpVect a = cpBodyLocalToWorld(body, cpSegmentShapeGetA(shape));
      cpVect b = cpBodyLocalToWorld(body, cpSegmentShapeGetB(shape));
      if (cpvdot(b, way) > cpvdot(a, way)) std::swap(a, b);
      out[0] = cpvadd(a, cpvmult(way, r));
      if (count < 2) return 1;
      out[1] = cpvadd(b, cpvmult(way, r));
      return 2;
    }
    case CP_POLY_SHAPE: {
      const int n = cpPolyShapeGetCount(shape);
      const double r = cpPolyShapeGetRadius(shape);
      int found = 0;
      for (int k = 0; k < n; ++k) {
        const cpVect p = cpvadd(cpBodyLocalToWorld(body, cpPolyShapeGetVert(shape, k)), cpvmult(way, r));
        // Insertion into the short list of the furthest.
        int at = found < count ? found++ : count;
        while (at > 0 && cpvdot(out[at - 1], way) < cpvdot(p, way)) {
          if (at < count) out[at] = out[at - 1];
          --at;
        }
        if (at < count) out[at] = p;
      }
      return found;
    }
    default:
      return 0;
  }
}

cpVect relativeVelocity(const cpShape* ground, const cpShape* other, cpVect at) {
  return cpvsub(cpBodyGetVelocityAtWorldPoint(cpShapeGetBody(other), at),
                cpBodyGetVelocityAtWorldPoint(cpShapeGetBody(ground), at));
}

// The edge the other shape's leading point crossed in this step, if it came in from
// outside the outline.
std::optional<CrossedEdge> edgeCrossed(const OutlinePieces& pieces, const cpShape* ground, const cpShape* other,
                                       cpVect contactPoint) {
  const cpBody* body = cpShapeGetBody(ground);
  const cpVect velocity = relativeVelocity(ground, other, contactPoint);
  const double speed = cpvlength(velocity);
  const double step = cpSpaceGetCurrentTimeStep(cpShapeGetSpace(ground));
  if (!(speed * step >= kDeepContact)) return std::nullopt;
  cpVect lead;
  furthestPoints(other, cpvmult(velocity, 1 / speed), 1, &lead);
  // Back along the move, half a pixel further for the rounding of the integration.
  const cpVect back = cpvadd(lead, cpvmult(velocity, -(step + 0.5 / speed)));
  const std::optional<Entry> entry =
      enterOutline(pieces, cpBodyWorldToLocal(body, back), cpBodyWorldToLocal(body, lead));
  if (!entry) return std::nullopt;
  // An edge another shape of the ground's body covers (the join of two objects side by
  // side) is no surface: a walker stepping across it is the seams' (seam_contacts.h).
  if (coveredByAnotherShape(ground, cpBodyLocalToWorld(body, cpvadd(entry->point, cpvmult(entry->normal, kSeamProbe)))))
    return std::nullopt;
  return CrossedEdge{entry->normal, cpvdot(entry->normal, entry->point)};
}

}  // namespace

void meetWholeOutline(cpArbiter* arbiter) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  if (cpShapeGetSensor(a) || cpShapeGetSensor(b)) return;
  // Chipmunk orders a pair by its kinds of shape: the ground may be either.
  const OutlinePieces* pieces = outlinePiecesOf(a);
  const bool groundIsA = pieces != nullptr;
  if (!groundIsA) pieces = outlinePiecesOf(b);
  if (pieces == nullptr) return;
  const cpShape* ground = groundIsA ? a : b;
  const cpShape* other = groundIsA ? b : a;
  cpContactPointSet set = cpArbiterGetContactPointSet(arbiter);
  if (set.count < 1) return;
  const cpSpace* space = cpShapeGetSpace(ground);
  const cpTimestamp now = space->stamp;
  const SunkBody key{space, cpShapeGetBody(other), cpShapeGetCollisionType(ground)};

  auto found = crossings.find(key);
  // Renewed neither in this step nor the last (a space freed and another made where it
  // was restarts the count): the body has left, or been freed.
  if (found != crossings.end() && (found->second.renewed + 1 < now || found->second.renewed > now)) {
    crossings.erase(found);
    found = crossings.end();
  }
  std::optional<CrossedEdge> edge;
  if (found != crossings.end()) {
    edge = found->second.edge;
  } else {
    // Any contact of the body with the outline may be the first to see the crossing,
    // a shallow one with a sliver included: the crossing is the body's, not the contact's.
    int deepest = 0;
    for (int i = 1; i < set.count; ++i)
      if (set.points[i].distance < set.points[deepest].distance) deepest = i;
    edge = edgeCrossed(*pieces, ground, other, groundIsA ? set.points[deepest].pointB : set.points[deepest].pointA);
    if (!edge) return;
  }

  const cpBody* body = cpShapeGetBody(ground);
  const cpVect normal = cpvrotate(edge->normal, cpBodyGetRotation(body));
  cpVect points[2];
  const int count = furthestPoints(other, cpvneg(normal), set.count, points);
  double depths[2], deepest = -INFINITY;
  // Far-off or damaged numbers would hand the solver what it cannot solve.
  bool finite = count > 0 && std::isfinite(normal.x) && std::isfinite(normal.y);
  for (int j = 0; j < count; ++j) {
    depths[j] = edge->offset - cpvdot(edge->normal, cpBodyWorldToLocal(body, points[j]));
    finite = finite && std::isfinite(depths[j]) && std::isfinite(points[j].x) && std::isfinite(points[j].y);
    deepest = std::max(deepest, depths[j]);
  }
  if (found == crossings.end()) {
    if (!finite || deepest < kDeepContact) return;
    pruneCrossings(space, now);
    found = crossings.emplace(key, Crossing{*edge, now}).first;
  } else if (!finite || deepest < kBackAtTheEdge) {
    crossings.erase(found);
    return;
  }
  found->second.renewed = now;
  // Chipmunk's normal points from A to B; a contact keeps its count.
  set.normal = groundIsA ? normal : cpvneg(normal);
  for (int j = 0; j < set.count; ++j) {
    const int k = std::min(j, count - 1);
    const cpVect inside = points[k], onEdge = cpvadd(points[k], cpvmult(normal, depths[k]));
    set.points[j].pointA = groundIsA ? onEdge : inside;
    set.points[j].pointB = groundIsA ? inside : onEdge;
    set.points[j].distance = -depths[k];
  }
  cpArbiterSetContactPointSet(arbiter, &set);
}

}  // namespace qv
