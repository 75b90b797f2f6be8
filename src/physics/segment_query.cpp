#include "physics/segment_query.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Chipmunk declares these only in its private header, whose declarations lack C linkage.
extern "C" void cpSpaceLock(cpSpace* space);
extern "C" void cpSpaceUnlock(cpSpace* space, cpBool runPostStep);

namespace qv {
namespace {

struct RayHit {
  cpShape* shape;
  cpSegmentQueryInfo info;
};

struct ThickRay {
  cpVect a, b;
  double radius;
  std::vector<RayHit> hits;
};

void testCandidate(cpShape* shape, void* data) {
  auto& ray = *static_cast<ThickRay*>(data);
  cpSegmentQueryInfo info;
  if (cpShapeSegmentQuery(shape, ray.a, ray.b, ray.radius, &info)) ray.hits.push_back({shape, info});
}

// Unlocked on every way out, so an exception leaving a callback cannot leave the space
// refusing changes for good.
struct SpaceLock {
  explicit SpaceLock(cpSpace* s) : space(s) { cpSpaceLock(space); }
  ~SpaceLock() { cpSpaceUnlock(space, cpTrue); }
  SpaceLock(const SpaceLock&) = delete;
  SpaceLock& operator=(const SpaceLock&) = delete;
  cpSpace* space;
};

}  // namespace

void spaceSegmentQuery(cpSpace* space, cpVect a, cpVect b, double radius, cpShapeFilter filter,
                       cpSpaceSegmentQueryFunc func, void* data) {
  if (!(radius > 0.0)) {
    cpSpaceSegmentQuery(space, a, b, radius, filter, func, data);
    return;
  }
  // One lock from the search to the last callback: no shape found is freed or moved
  // before its turn.
  SpaceLock lock(space);
  ThickRay ray{a, b, radius, {}};
  const cpBB box = cpBBNew(std::min(a.x, b.x) - radius, std::min(a.y, b.y) - radius, std::max(a.x, b.x) + radius,
                           std::max(a.y, b.y) + radius);
  cpSpaceBBQuery(space, box, filter, testCandidate, &ray);
  // A fraction that overflowed to NaN sorts last, so the order stays a strict one.
  auto key = [](const RayHit& hit) { return std::isnan(hit.info.alpha) ? INFINITY : hit.info.alpha; };
  std::stable_sort(ray.hits.begin(), ray.hits.end(), [&](const RayHit& x, const RayHit& y) { return key(x) < key(y); });
  for (const RayHit& hit : ray.hits) func(hit.shape, hit.info.point, hit.info.normal, hit.info.alpha, data);
}

}  // namespace qv
