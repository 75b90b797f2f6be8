#include "graphics/draw_math.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TestDye {
  float rows[16];
  float offset[4];
};
struct TestLevel {
  double right[3], up[3], forward[3], translation[3];
};

TestDye identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0}}; }
TestLevel identityLevel() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}; }
// A dye that is not diagonal, so rows and columns tell apart.
TestDye mixed() {
  TestDye d;
  for (int i = 0; i < 16; ++i) d.rows[i] = float(i + 1);
  for (int i = 0; i < 4; ++i) d.offset[i] = float(20 + i);
  return d;
}

void expectDye(const TestDye& d, const std::vector<float>& values, const char* what, float tolerance = 1e-6f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(d.rows[i], values[i], tolerance) << what << " value " << i + 1;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.offset[i], values[16 + i], tolerance) << what << " value " << i + 17;
}

TEST(DyeMath, ScalesTellColumnsFromRows) {
  // scaleDye(1, 0.5, 0.5, 0.5) is scaleDyeColumns(0.5, 0.25, 0.25, 0.5): on the identity it
  // leaves the diagonal (0.5, 0.25, 0.25, 0.5), and so does scaleDyeAlt (the rows).
  TestDye columns = identity(), rows = identity();
  qv::scaleDyeColumns(columns, 1 * 0.5, 0.5 * 0.5, 0.5 * 0.5, 0.5);
  qv::scaleDyeRows(rows, 1 * 0.5, 0.5 * 0.5, 0.5 * 0.5, 0.5);
  const std::vector<float> diagonal = {0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.5, 0, 0, 0, 0};
  expectDye(columns, diagonal, "columns on the identity");
  expectDye(rows, diagonal, "rows on the identity");

  TestDye m = mixed();
  qv::scaleDyeColumns(m, 2, 3, 4, 5);
  expectDye(m, {2, 6, 12, 20, 10, 18, 28, 40, 18, 30, 44, 60, 26, 42, 60, 80, 40, 63, 88, 115}, "columns");
  m = mixed();
  qv::scaleDyeRows(m, 2, 3, 4, 5);
  expectDye(m, {2, 4, 6, 8, 15, 18, 21, 24, 36, 40, 44, 48, 65, 70, 75, 80, 40, 63, 88, 115}, "rows");
}

TEST(DyeMath, BrightenOpacifySaturateShift) {
  TestDye m = mixed();
  qv::brightenDye(m, 1, -2, 0.5, 0);
  qv::opacifyDye(m, 0.5);
  expectDye(m, {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5, 8, 21, 19, 22.5, 23}, "brighten, opacify");

  TestDye grey = identity();
  qv::saturateDye(grey, 0);
  expectDye(grey, {0.2126f, 0.2126f, 0.2126f, 0, 0.7152f, 0.7152f, 0.7152f, 0, 0.0722f, 0.0722f, 0.0722f, 0, 0, 0, 0, 1, 0, 0, 0, 0},
            "saturate 0");
  for (double angle : {0.0, 2 * M_PI}) {
    TestDye same = mixed();
    qv::shiftDye(same, angle);
    qv::saturateDye(same, 1);
    const TestDye before = mixed();
    std::vector<float> values(before.rows, before.rows + 16);
    values.insert(values.end(), before.offset, before.offset + 4);
    expectDye(same, values, "unchanged", 1e-4f);
  }
  // A third of a turn about the grey axis sends red to green.
  TestDye turn = identity();
  qv::shiftDye(turn, 2 * M_PI / 3);
  EXPECT_NEAR(turn.rows[0], 0, 1e-6);
  EXPECT_NEAR(turn.rows[1], 1, 1e-6);
  EXPECT_NEAR(turn.rows[2], 0, 1e-6);
  EXPECT_EQ(turn.rows[3], 0);  // alpha stays
}

TEST(DyeMath, SrgbTransferFunctions) {
  // 0.02 lies between the encoding's threshold (0.0031308) and the decoding's (0.04045):
  // on the curve, not the line (which would give 0.2584).
  const std::pair<double, double> pairs[] = {{0, 0},           {1, 1},           {0.0031308, 0.040449936},
                                             {0.5, 0.735356983}, {0.2, 0.484529658}, {0.02, 0.151703719}};
  for (const auto& [linear, srgb] : pairs) {
    EXPECT_NEAR(qv::linearToSrgb(linear), srgb, 1e-6) << linear;
    EXPECT_NEAR(qv::srgbToLinear(srgb), linear, 1e-6) << srgb;
  }
  EXPECT_NEAR(qv::linearToSrgb(2), 1.353256, 1e-5);  // no clamping
  EXPECT_DOUBLE_EQ(qv::srgbToLinear(-0.1), -0.1 / 12.92);
}

TEST(MatrixMath, RotateScaleShear) {
  TestLevel l = identityLevel();
  qv::rotateMatrixLevel(l, M_PI / 2);
  EXPECT_NEAR(l.right[0], 0, 1e-12);
  EXPECT_NEAR(l.right[1], 1, 1e-12);
  EXPECT_NEAR(l.up[0], -1, 1e-12);
  EXPECT_NEAR(l.up[1], 0, 1e-12);

  l = identityLevel();
  qv::shearMatrixLevel(l, 1, 0);
  EXPECT_EQ(l.up[0], 1);
  EXPECT_EQ(l.up[1], 1);
  EXPECT_EQ(l.right[0], 1);
  EXPECT_EQ(l.right[1], 0);
  // Both from the old values: shear(1, 1) on the identity gives up (1, 1), right (1, 1).
  l = identityLevel();
  qv::shearMatrixLevel(l, 1, 1);
  EXPECT_EQ(l.right[1], 1);
  EXPECT_EQ(l.up[0], 1);

  l = {{1, 2, 7}, {3, 4, 8}, {0, 0, 1}, {5, 6, 9}};
  qv::scaleMatrixLevel(l, 2, 10);
  EXPECT_EQ(l.right[0], 2);
  EXPECT_EQ(l.right[1], 4);
  EXPECT_EQ(l.right[2], 7);  // z untouched
  EXPECT_EQ(l.up[1], 40);
  EXPECT_EQ(l.translation[0], 5);
}

TEST(DrawVertices, CirclesBlitsAndSegments) {
  float v[2 * 101];
  qv::writeCircleVertices(v, 4, 2, true);
  const float square[] = {2, 0, 0, 2, -2, 0, 0, -2, 2, 0};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(v[i], square[i], 1e-6) << i;
  EXPECT_EQ(v[8], v[0]);  // closed exactly
  // Every point count turns by its own step, on both sides of the largest count the drawing
  // calls use: point k lies at angle 2 pi k / n on the radius.
  for (int32_t n : {3, 5, 24, 25, 26, 99, 100, 101, 150}) {
    std::vector<float> points(2 * size_t(n));
    qv::writeCircleVertices(points.data(), n, 8, false);
    for (int32_t k : {1, n / 2, n - 1}) {
      const double x = points[2 * size_t(k)], y = points[2 * size_t(k) + 1], angle = 2 * M_PI * k / n;
      EXPECT_NEAR(x, 8 * std::cos(angle), 1e-4) << n << " points, point " << k;
      EXPECT_NEAR(y, 8 * std::sin(angle), 1e-4) << n << " points, point " << k;
    }
  }

  float blit[10];
  qv::writeBlitVertices(blit, 1.7, 2.2, 10.9, 5.0);
  const float corners[] = {1, 2, 9.7f, 2.5f, 10, 5, 1.5f, 4.7f, 1, 2};
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(blit[i], corners[i]) << i;

  const TestLevel id = identityLevel();
  EXPECT_EQ(int32_t(qv::smartCircleSegments(id, 1)), 3);
  EXPECT_EQ(int32_t(qv::smartCircleSegments(id, 0.9)), 2);
  EXPECT_EQ(int32_t(qv::smartCircleSegments(id, 40)), 125);
  TestLevel doubled = identityLevel();
  qv::scaleMatrixLevel(doubled, 2, 2);
  EXPECT_EQ(int32_t(qv::smartCircleSegments(doubled, 10)), int32_t(20 * M_PI));
}

}  // namespace
