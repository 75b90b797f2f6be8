// Polygon decomposition as pure geometry: outlines in, convex counter-clockwise pieces out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/decomposition.h"

namespace {

using qv::PolygonPiece;

double signedArea(const PolygonPiece& piece) {
  double sum = 0.0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const cpVect a = piece[i], b = piece[(i + 1) % piece.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return sum / 2.0;
}

bool isConvexCounterClockwise(const PolygonPiece& piece) {
  for (size_t i = 0; i < piece.size(); ++i) {
    const cpVect a = piece[(i + piece.size() - 1) % piece.size()], b = piece[i], c = piece[(i + 1) % piece.size()];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0.0) return false;
  }
  return true;
}

std::string text(const PolygonPiece& piece) {
  std::string out;
  for (cpVect p : piece) out += "(" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + ")";
  return out;
}

TEST(PolygonDecomposition, OutlinesBecomeConvexCounterClockwisePieces) {
  struct Case {
    const char* name;
    std::vector<cpVect> outline;
    size_t pieces;
    double area;         // the pieces cover the outline exactly
    const char* first;   // the first piece's points, when it matters
  };
  const Case cases[] = {
      {"clockwise square is reversed whole", {{0, 0}, {0, 2}, {2, 2}, {2, 0}}, 1, 4, "(2,0)(2,2)(0,2)(0,0)"},
      {"collinear point stays in its piece", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, 1, 4, "(0,0)(1,0)(2,0)(2,2)(0,2)"},
      {"L-shaped hexagon gives two pieces", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 2, 3, nullptr},
      {"box corners arrive clockwise", {{0, 0}, {0, 5}, {10, 5}, {10, 0}}, 1, 50, "(10,0)(10,5)(0,5)(0,0)"},
      {"degenerate outline is kept as it is", {{0, 0}, {1, 0}, {2, 0}}, 1, 0, "(0,0)(1,0)(2,0)"},
      {"arrow: cut straight down from its inward corner", {{0, 0}, {4, 2}, {0, 4}, {1, 2}}, 3, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PolygonPiece> pieces = qv::decomposePolygonPieces(c.outline.data(), c.outline.size());
    ASSERT_EQ(pieces.size(), c.pieces);
    double area = 0.0;
    for (const PolygonPiece& piece : pieces) {
      EXPECT_TRUE(isConvexCounterClockwise(piece)) << text(piece);
      area += signedArea(piece);
    }
    EXPECT_NEAR(area, c.area, 1e-12);
    if (c.first) {
      EXPECT_EQ(text(pieces[0]), c.first);
    }
  }
}

// The ear clipping, which outlines the cut cannot take fall back to.
TEST(PolygonDecomposition, TheSharpestEarGoesFirstAndTiesGoToTheLowerIndex) {
  // A notched square: vertices 2 and 4 are equally sharp ears; vertex 2 is cut first, and
  // no two of the three triangles merge without a reflex corner.
  const std::vector<cpVect> notch = {{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
  std::vector<PolygonPiece> pieces = qv::earClippedPieces(notch.data(), notch.size());
  ASSERT_EQ(pieces.size(), 3u);
  // The arrow: merging its two triangles would leave a reflex corner.
  const std::vector<cpVect> arrow = {{0, 0}, {4, 2}, {0, 4}, {1, 2}};
  const std::vector<PolygonPiece> arrowPieces = qv::earClippedPieces(arrow.data(), arrow.size());
  ASSERT_EQ(arrowPieces.size(), 2u);
  EXPECT_EQ(text(arrowPieces[0]), "(1,2)(0,0)(4,2)");
  // The cut takes the notched square straight down from its inward corner instead.
  EXPECT_EQ(qv::decomposePolygonPieces(notch.data(), notch.size()).size(), 2u);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(text(pieces[0]), "(4,0)(4,4)(2,1)");
  double area = 0.0;
  for (const PolygonPiece& piece : pieces) area += signedArea(piece);
  EXPECT_NEAR(area, 10, 1e-12);
}

TEST(PolygonDecomposition, ASelfIntersectingOutlineDecomposesOrMakesNothing) {
  struct Case {
    const char* name;
    std::vector<cpVect> outline;
    std::vector<const char*> pieces;
  };
  const Case cases[] = {
      // Its signed area is 0, so it keeps its order; one ear is cut and the last triangle,
      // the loop's other half, keeps the loop's clockwise turn.
      {"figure-eight", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {"(0,2)(0,0)(2,2)", "(0,2)(2,2)(2,0)"}},
      // Every corner turns the same way, so the local convexity test keeps it whole,
      // reversed to turn counter-clockwise.
      {"pentagram", {{0, 10}, {6, -8}, {-10, 3}, {10, 3}, {-6, -8}}, {"(-6,-8)(10,3)(-10,3)(6,-8)(0,10)"}},
      {"crossed pentagon", {{0, 0}, {4, 4}, {4, 0}, {0, 4}, {2, -1}}, {"(0,0)(2,-1)(0,4)", "(0,4)(4,0)(4,4)", "(0,0)(0,4)(4,4)"}},
      // The ear clipping runs out of ears before the end: nothing at all.
      {"crossed pentagon without an ear", {{3, 3}, {0, 2}, {0, 3}, {1, 0}, {2, 3}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const PolygonPiece& piece : qv::decomposePolygonPieces(c.outline.data(), c.outline.size()))
      got.push_back(text(piece));
    EXPECT_EQ(got, std::vector<std::string>(c.pieces.begin(), c.pieces.end()));
  }
}

}  // namespace
