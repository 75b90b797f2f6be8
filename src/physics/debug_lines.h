#pragma once
// The physics geometry as lines: Chipmunk's debug-draw walk over the space turned into
// two lists, opaque (ordinary shapes) and translucent (sensors and links), which the
// drawing records as at most two draw calls. The lines carry no colour; the colour a
// callback is given only picks the list.

#include <chipmunk/chipmunk.h>

#include <vector>

namespace qv {

struct PhysicsLine {
  float x1, y1, x2, y2;  // two vertices of two floats each
};

struct PhysicsLineLists {
  std::vector<PhysicsLine> opaque;
  std::vector<PhysicsLine> translucent;
};

// Fills the lists (emptied first) with the outlines of every shape in the space and the
// links Chipmunk can draw.
void collectPhysicsLines(cpSpace* space, PhysicsLineLists& lists);

// The walk's callbacks, for the drawing of single shapes.
void debugDrawCircle(cpVect centre, cpFloat angle, cpFloat radius, cpSpaceDebugColor outline, cpSpaceDebugColor fill,
                     cpDataPointer lists);
void debugDrawSegment(cpVect a, cpVect b, cpSpaceDebugColor colour, cpDataPointer lists);
void debugDrawFatSegment(cpVect a, cpVect b, cpFloat radius, cpSpaceDebugColor outline, cpSpaceDebugColor fill,
                         cpDataPointer lists);
void debugDrawPolygon(int count, const cpVect* points, cpFloat radius, cpSpaceDebugColor outline,
                      cpSpaceDebugColor fill, cpDataPointer lists);

}  // namespace qv

static_assert(sizeof(qv::PhysicsLine) == 16, "a line is two vertices of two floats, copied as they are");
