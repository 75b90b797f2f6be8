#pragma once
// The space's segment query with a radius that counts.
//
// Chipmunk 7.0.3's cpSpaceSegmentQuery walks its bounding-box trees with the thin segment
// and ignores the radius there, so a thick ray misses every shape that only its thickness
// reaches once the space holds more than one shape.

#include <chipmunk/chipmunk.h>

namespace qv {

// Reports each shape that passes the filter and that the segment from a to b, thickened
// by radius, touches. A radius above 0 looks at every shape whose box meets the
// segment's box grown by the radius, tests it with cpShapeSegmentQuery and reports the
// hits in order of their fraction (equal fractions in the order the boxes were found);
// any other radius is Chipmunk's own query and order (a thinner ray hits only shapes the
// thin one does). Either way the space is locked while `func` runs, as Chipmunk's queries
// hold it.
void spaceSegmentQuery(cpSpace* space, cpVect a, cpVect b, double radius, cpShapeFilter filter,
                       cpSpaceSegmentQueryFunc func, void* data);

}  // namespace qv
