#include "physics/outline_contacts.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "physics/ground_contact.h"
#include "physics/outline_pieces.h"

namespace qv {
namespace {

// A body that sinks less than this under the edge it crossed is left to Chipmunk: resting
// or walking, it sinks by the collision slop only, and so little that every piece's
// nearest edge is the outline's own. One that moves less a step cannot sink more.
constexpr double kDeepContact = 2.0;
// Back within this of the crossed edge, the body is at the surface, where Chipmunk's own
// contacts agree with the outline's again.
constexpr double kBackAtTheEdge = 0.5;

// Where each contact of a body with a piece is pushed out of the outline: the surface edge
// it crossed, and while it stays sunk, the neighbouring edge its deepest point comes under
// as it slides. Each contact has its own (the floor and the wall of a U each push), and
// the body keeps the last one any of its contacts had, for a piece it only reaches once
// it is deep. An entry lasts while some contact renews it at every step.
struct ContactKey {
  const cpSpace* space;
  const cpShape* other;
  const cpShape* piece;
  bool operator==(const ContactKey&) const = default;
};
struct BodyKey {
  const cpSpace* space;
  const cpBody* body;
  cpCollisionType outline;
  bool operator==(const BodyKey&) const = default;
};
struct KeyHash {
  size_t operator()(const ContactKey& key) const {
    return std::hash<const void*>()(key.other) ^ (std::hash<const void*>()(key.piece) << 1) ^
           (std::hash<const void*>()(key.space) << 2);
  }
  size_t operator()(const BodyKey& key) const {
    const size_t where = std::hash<const void*>()(key.body) ^ (std::hash<const void*>()(key.space) << 1);
    return where ^ (key.outline * 0x9e3779b97f4a7c15ull);
  }
};
struct Held {
  int edge;
  uint64_t generation;
  cpTimestamp renewed;
};
std::unordered_map<ContactKey, Held, KeyHash> heldContacts;
std::unordered_map<BodyKey, Held, KeyHash> heldBodies;

// Drops the space's entries no contact renewed in the last step (bodies freed or moved
// out while sunk), once there are enough of them to matter.
template <class Map>
void prune(Map& map, const cpSpace* space, cpTimestamp now) {
  if (map.size() < 64) return;
  std::erase_if(map, [space, now](const auto& entry) {
    return entry.first.space == space && entry.second.renewed + 1 < now;
  });
}

// Renewed neither in this step nor the last (a space freed and another made where it was
// restarts the count), or the outline's surface found again since: the entry is over.
template <class Map, class Key>
const Held* current(Map& map, const Key& key, const Outline& outline, cpTimestamp now) {
  const auto found = map.find(key);
  if (found == map.end()) return nullptr;
  const Held& held = found->second;
  if (held.renewed + 1 < now || held.renewed > now || held.generation != outline.generation) {
    map.erase(found);
    return nullptr;
  }
  return &held;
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

// Where the move from `from` to `to` enters the convex piece, through which edge, if it does.
std::optional<Entry> enterPiece(const OutlinePiece& piece, cpVect from, cpVect to) {
  const PieceClip clip = clipToPiece(piece, from, to);
  if (!clip.entry || clip.from > clip.to) return std::nullopt;
  return Entry{clip.from, *clip.entry, cpvlerp(from, to, clip.from)};
}

// The first edge of the outline the move crosses: the earliest entry into any piece, when
// the move starts outside them all (an earlier entry would be into a piece covering it).
std::optional<Entry> enterOutline(const Outline& outline, cpVect from, cpVect to) {
  std::optional<Entry> first;
  bool inside = false;
  outline.pieceCells.visit(cpBBExpand(cpBBNewForExtents(from, 0, 0), to), [&](int index) {
    const OutlinePiece& piece = outline.pieces[size_t(index)];
    if (inside || insidePiece(piece, from)) {
      inside = true;
      return;
    }
    const std::optional<Entry> entry = enterPiece(piece, from, to);
    if (entry && (!first || entry->at < first->at)) first = entry;
  });
  if (inside) return std::nullopt;
  return first;
}

double distanceToEdge(const SurfaceEdge& edge, cpVect p) {
  const cpVect along = cpvsub(edge.b, edge.a);
  const double length2 = cpvlengthsq(along);
  const double t = length2 > 0 ? std::clamp(cpvdot(cpvsub(p, edge.a), along) / length2, 0.0, 1.0) : 0.0;
  return cpvdist(p, cpvadd(edge.a, cpvmult(along, t)));
}

// The surface edge through which a move entered the outline at `entry`.
int surfaceEdgeAt(const Outline& outline, const Entry& entry) {
  int best = -1;
  double nearest = 0.1;
  outline.surfaceCells.visit(cpBBNewForCircle(entry.point, nearest), [&](int index) {
    const SurfaceEdge& edge = outline.surface[size_t(index)];
    const double gap = distanceToEdge(edge, entry.point);
    if (cpvdot(edge.normal, entry.normal) > 0.999 && gap < nearest) nearest = gap, best = index;
  });
  return best;
}

// The surface edge nearest to a point, for a body found deep inside with no crossing.
int nearestSurfaceEdge(const Outline& outline, cpVect p) {
  int best = -1;
  double nearest = INFINITY;
  const auto consider = [&](int index) {
    const double gap = distanceToEdge(outline.surface[size_t(index)], p);
    if (gap < nearest) nearest = gap, best = index;
  };
  // The ring searched grows until it holds a nearer edge than any beyond it could be.
  for (double reach = outline.surfaceCells.cell; reach < 64 * outline.surfaceCells.cell; reach *= 2) {
    outline.surfaceCells.visit(cpBBNewForCircle(p, reach), consider);
    if (nearest <= reach) return best;
  }
  for (size_t i = 0; i < outline.surface.size(); ++i) consider(int(i));
  return best;
}

// From the edge a contact was pushed out through, along the surface to the edge the point
// is now over: a body sliding on ground that rises or turns follows it. The nearest edge
// would not do: deep in a slab near its end, the side is nearer than the top it came in by.
int followSurface(const Outline& outline, int edge, cpVect p) {
  int came = -1;
  for (int hop = 0; hop < 64; ++hop) {
    const SurfaceEdge& here = outline.surface[size_t(edge)];
    const cpVect along = cpvsub(here.b, here.a);
    const double length2 = cpvlengthsq(along);
    if (!(length2 > 0)) break;
    const double t = cpvdot(cpvsub(p, here.a), along) / length2;
    const int next = t > 1 ? here.next : t < 0 ? here.previous : -1;
    if (next < 0 || next == came) break;
    // Past an outer corner of the outline, where the point is outside the next edge's line,
    // the edge it is under is still this one: a body hitting a wall low is not pushed out
    // through the underside beyond the corner.
    const SurfaceEdge& there = outline.surface[size_t(next)];
    if (!(there.offset - cpvdot(there.normal, p) > 0)) break;
    came = edge;
    edge = next;
  }
  return edge;
}

cpVect relativeVelocity(const cpShape* ground, const cpShape* other, cpVect at) {
  return cpvsub(cpBodyGetVelocityAtWorldPoint(cpShapeGetBody(other), at),
                cpBodyGetVelocityAtWorldPoint(cpShapeGetBody(ground), at));
}

// How deep the other shape is under a surface edge: its furthest point past the edge's line.
double depthUnder(const Outline& outline, const cpShape* ground, const cpShape* other, int edge) {
  const cpBody* body = cpShapeGetBody(ground);
  const SurfaceEdge& surface = outline.surface[size_t(edge)];
  cpVect deepest;
  if (furthestPoints(other, cpvneg(cpvrotate(surface.normal, cpBodyGetRotation(body))), 1, &deepest) < 1) return INFINITY;
  return surface.offset - cpvdot(surface.normal, cpBodyWorldToLocal(body, deepest));
}

// The surface edge one of the contact's points on the other shape crossed in this step, if
// it came in from outside the outline. Of several (a body that turns as it meets a corner),
// the one it is least deep under, as Chipmunk takes the shallowest way out.
int edgeCrossed(const Outline& outline, const cpShape* ground, const cpShape* other, const cpVect* points, int count) {
  const cpBody* body = cpShapeGetBody(ground);
  const double step = cpSpaceGetCurrentTimeStep(cpShapeGetSpace(ground));
  int best = -1;
  double least = INFINITY;
  for (int i = 0; i < count; ++i) {
    const cpVect velocity = relativeVelocity(ground, other, points[i]);
    const double speed = cpvlength(velocity);
    if (!(speed * step >= kDeepContact)) continue;
    // Back along the move, half a pixel further for the rounding of the integration.
    const cpVect back = cpvadd(points[i], cpvmult(velocity, -(step + 0.5 / speed)));
    const std::optional<Entry> entry =
        enterOutline(outline, cpBodyWorldToLocal(body, back), cpBodyWorldToLocal(body, points[i]));
    const int edge = entry ? surfaceEdgeAt(outline, *entry) : -1;
    if (edge < 0 || edge == best) continue;
    const double depth = depthUnder(outline, ground, other, edge);
    if (best < 0 || depth < least) best = edge, least = depth;
  }
  return best;
}

// Whether Chipmunk's own contact with the piece already pushes the body out through the
// outline's surface the way it came: across an edge of the piece that is the outline's
// (its point on the ground lies on that edge), which the body is not leaving through.
bool chipmunkMeetsTheSurface(const Outline& outline, const cpShape* ground, const cpShape* other, cpVect pushed,
                             cpVect onGround, cpVect onOther) {
  const cpBody* body = cpShapeGetBody(ground);
  const double step = cpSpaceGetCurrentTimeStep(cpShapeGetSpace(ground));
  if (cpvdot(relativeVelocity(ground, other, onOther), pushed) * step > 0.5) return false;
  const cpVect normal = cpvunrotate(pushed, cpBodyGetRotation(body));
  const cpVect p = cpBodyWorldToLocal(body, onGround);
  bool meets = false;
  outline.surfaceCells.visit(cpBBNewForCircle(p, 0.5), [&](int index) {
    const SurfaceEdge& edge = outline.surface[size_t(index)];
    if (cpvdot(edge.normal, normal) > 0.999 && distanceToEdge(edge, p) < 0.5) meets = true;
  });
  return meets;
}

// Which shape is the ground when both are cut from outlines: the one that does not move
// under the solver, else the heavier.
bool groundIsFirst(const cpShape* a, const cpShape* b) {
  cpBody* bodyA = cpShapeGetBody(a);
  cpBody* bodyB = cpShapeGetBody(b);
  const bool fixedA = cpBodyGetType(bodyA) != CP_BODY_TYPE_DYNAMIC, fixedB = cpBodyGetType(bodyB) != CP_BODY_TYPE_DYNAMIC;
  if (fixedA != fixedB) return fixedA;
  if (fixedA) return true;
  return !(cpBodyGetMass(bodyB) > cpBodyGetMass(bodyA));
}

}  // namespace

void meetWholeOutline(cpArbiter* arbiter) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  if (cpShapeGetSensor(a) || cpShapeGetSensor(b)) return;
  // Chipmunk orders a pair by its kinds of shape: the ground may be either.
  const Outline* outlineA = outlinePiecesOf(a);
  const Outline* outlineB = outlinePiecesOf(b);
  if (outlineA == nullptr && outlineB == nullptr) return;
  const bool groundIsA = outlineB == nullptr || (outlineA != nullptr && groundIsFirst(a, b));
  const Outline& outline = groundIsA ? *outlineA : *outlineB;
  if (outline.surface.empty()) return;
  const cpShape* ground = groundIsA ? a : b;
  const cpShape* other = groundIsA ? b : a;
  cpContactPointSet set = cpArbiterGetContactPointSet(arbiter);
  if (set.count < 1) return;
  const cpSpace* space = cpShapeGetSpace(ground);
  const cpTimestamp now = space->stamp;
  const cpBody* body = cpShapeGetBody(ground);
  const ContactKey contactKey{space, other, ground};
  const BodyKey bodyKey{space, cpShapeGetBody(other), cpShapeGetCollisionType(ground)};

  cpVect onOther[2];
  int deepest = 0;
  for (int i = 0; i < set.count; ++i) {
    onOther[i] = groundIsA ? set.points[i].pointB : set.points[i].pointA;
    if (set.points[i].distance < set.points[deepest].distance) deepest = i;
  }
  const Held* held = current(heldContacts, contactKey, outline, now);
  int edge = -1;
  if (held != nullptr) {
    edge = held->edge;
  } else {
    // A shallow contact of a body not sunk anywhere in the outline is Chipmunk's own, before
    // any search for a crossing: resting and walking bodies meet the ground as Chipmunk meets
    // it, and a walker's corner that dips into a piece is never taken for a crossing of a
    // wall or a notch's face beside it.
    const bool shallow = !(-set.points[deepest].distance >= kDeepContact);
    if (shallow && current(heldBodies, bodyKey, outline, now) == nullptr) {
      const cpVect across = relativeVelocity(ground, other, onOther[deepest]);
      const double into = std::fabs(cpvdot(across, set.normal)) * cpSpaceGetCurrentTimeStep(space);
      if (!(into >= kDeepContact)) return;
    }
    // The body's leading point too, where it is in this piece: the contact's own points
    // may be ones that were already inside at the step before.
    cpVect traced[3] = {onOther[0], onOther[1], cpvzero};
    int tracedCount = set.count;
    const cpVect motion = relativeVelocity(ground, other, onOther[deepest]);
    const double speed = cpvlength(motion);
    if (speed * cpSpaceGetCurrentTimeStep(space) >= kDeepContact && std::isfinite(speed)) {
      cpVect lead;
      if (furthestPoints(other, cpvmult(motion, 1 / speed), 1, &lead) == 1 &&
          cpShapePointQuery(ground, lead, nullptr) < 0.5)
        traced[tracedCount++] = lead;
    }
    edge = edgeCrossed(outline, ground, other, traced, tracedCount);
    if (edge < 0) {
      // Not crossed in this step: Chipmunk's own contact holds where it pushes the body out
      // through the outline's surface, or where it is shallow and the body is not sunk
      // elsewhere in the outline. A shallow contact through an inner edge of a piece the
      // body has only just reached would push a sunk body sideways.
      const Held* kept = current(heldBodies, bodyKey, outline, now);
      const bool shallow = !(-set.points[deepest].distance >= kDeepContact);
      // Resting and walking contacts end here, the most of them, before any search.
      if (kept == nullptr && shallow) return;
      const cpVect pushed = groundIsA ? set.normal : cpvneg(set.normal);
      const cpVect onGround = groundIsA ? set.points[deepest].pointA : set.points[deepest].pointB;
      if (chipmunkMeetsTheSurface(outline, ground, other, pushed, onGround, onOther[deepest])) return;
      edge = kept != nullptr ? kept->edge : nearestSurfaceEdge(outline, cpBodyWorldToLocal(body, onOther[deepest]));
      if (edge < 0) return;
    }
  }
  // The edge this contact's own point is under now, as the body slides: each contact
  // follows its own, so that a body in a valley or a corner is pushed by both sides.
  const cpVect contactPoint = cpBodyWorldToLocal(body, onOther[deepest]);
  if (std::isfinite(contactPoint.x) && std::isfinite(contactPoint.y)) edge = followSurface(outline, edge, contactPoint);
  const SurfaceEdge& surface = outline.surface[size_t(edge)];
  // The body's deepest points under that edge.
  const cpVect normal = cpvrotate(surface.normal, cpBodyGetRotation(body));
  cpVect points[2];
  double depths[2], sunk = -INFINITY;
  const int count = furthestPoints(other, cpvneg(normal), set.count, points);
  // Far-off or damaged numbers would hand the solver what it cannot solve.
  bool finite = count > 0 && std::isfinite(normal.x) && std::isfinite(normal.y);
  for (int j = 0; j < count; ++j) {
    const cpVect local = cpBodyWorldToLocal(body, points[j]);
    depths[j] = surface.offset - cpvdot(surface.normal, local);
    finite = finite && std::isfinite(depths[j]) && std::isfinite(local.x) && std::isfinite(local.y);
    sunk = std::max(sunk, depths[j]);
  }
  if (held == nullptr) {
    if (!finite || sunk < kDeepContact) return;
    prune(heldContacts, space, now);
    prune(heldBodies, space, now);
  } else if (!finite || sunk < kBackAtTheEdge) {
    heldContacts.erase(contactKey);
    return;
  }
  const Held renewed{edge, outline.generation, now};
  heldContacts[contactKey] = renewed;
  heldBodies[bodyKey] = renewed;
  pushOutAlong(arbiter, set, groundIsA, normal, points, depths, count);
}

}  // namespace qv
