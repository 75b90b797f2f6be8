/*
 * Finds which points of a shape lie deepest in a given direction, and rewrites an arbiter's
 * contact so that it pushes along a chosen face normal. The two functions are separate steps:
 * points from the first can serve as input to the second, once the caller has worked out their
 * depths. Neither keeps state between calls.
 */
#include "physics/ground_contact.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <utility>

namespace qv {

// `count` must be at least 1 and `out` must have room for that many points. The result may be
// smaller, down to 0.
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
      // Puts the end further along `way` first, so that one point asked for is the right one.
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
        // Keeps `out` in falling order. With count 2 and vertices at 1, 3 and 2 along `way`, it
        // holds 1, then 3 and 1, then 3 and 2. Equal distances keep vertex order.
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

void pushOutAlong(cpArbiter* arbiter, cpContactPointSet& set, bool groundIsA, cpVect normal, const cpVect* points,
                  const double* depths, int count) {
  set.normal = groundIsA ? normal : cpvneg(normal);
  for (int j = 0; j < set.count; ++j) {
    // Repeats the last point when the set has more contacts than points were given; a count of 0
    // would index before the array.
    const int k = std::min(j, count - 1);
    const cpVect inside = points[k], onFace = cpvadd(points[k], cpvmult(normal, depths[k]));
    set.points[j].pointA = groundIsA ? onFace : inside;
    set.points[j].pointB = groundIsA ? inside : onFace;
    // Chipmunk's distance is negative for overlap: a depth of 0.5 is stored as -0.5.
    set.points[j].distance = -depths[k];
  }
  cpArbiterSetContactPointSet(arbiter, &set);
}

}  // namespace qv
