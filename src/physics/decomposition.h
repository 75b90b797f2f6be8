#pragma once
// Cutting polygons into the convex, counter-clockwise pieces Chipmunk's polygon shapes
// need: a convex outline stays whole; any other is cut as qvpack cuts a map's polygons
// (ground_cut.h, without growing pieces over each other), so that a body walks across it
// as across the outline. An outline that cut cannot take (edges that cross, or pieces
// that do not add up to the outline, as where it touches itself) is cut into triangles by
// ear clipping and the triangles are merged back into larger convex
// pieces (Hertel-Mehlhorn). Pure geometry on doubles.

#include <chipmunk/chipmunk.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

using PolygonPiece = std::vector<cpVect>;

// The pieces in the order they are made; empty when the ear clipping finds no ear
// (self-intersecting or degenerate outlines). `count` is at least 3.
std::vector<PolygonPiece> decomposePolygonPieces(const cpVect* points, size_t count);

// The ear clipping alone, the outline turned counter-clockwise first.
std::vector<PolygonPiece> earClippedPieces(const cpVect* points, size_t count);

// One Chipmunk polygon per piece of the outline, appended to `out` in piece order, the
// pieces remembered as one outline (outline_pieces.h). A piece whose mass data would not
// be finite (no area) makes no shape.
void decomposePolygon(cpBody* body, uint32_t count, const cpVect* points, double radius, std::vector<cpShape*>& out);

}  // namespace qv
