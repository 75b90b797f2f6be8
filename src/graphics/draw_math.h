#pragma once
// The arithmetic of the drawing calls, kept apart from the canvases so it can be read and
// checked on its own: the dye operations, the matrix operations of the scripts, the sRGB
// transfer functions and the vertices of circles and blits.
//
// How to use: the dye functions work on any record with `float rows[16]` (rows M0..M3 of
// r, g, b, a) and `float offset[4]` (the Dye of a canvas's dye stack); the matrix
// functions on any record with `double right[3], up[3]` (a DrawMatrix level). The
// caller marks the canvas's matrix changed afterwards.

#include <cmath>
#include <cstdint>

namespace qv {

// ---- dyes ----

// Every row (M0..M3 and the offset) multiplied component by component by (a, b, c, d),
// in double precision from the stored floats.
template <class Dye>
void scaleDyeColumns(Dye& dye, double a, double b, double c, double d) {
  const double factor[4] = {a, b, c, d};
  for (int i = 0; i < 16; ++i) dye.rows[i] = float(double(dye.rows[i]) * factor[i % 4]);
  for (int i = 0; i < 4; ++i) dye.offset[i] = float(double(dye.offset[i]) * factor[i]);
}

// M0 *= a, M1 *= b, M2 *= c, M3 *= d with float factors in single precision; the offset's
// components by the same factors in double precision.
template <class Dye>
void scaleDyeRows(Dye& dye, double a, double b, double c, double d) {
  const double factor[4] = {a, b, c, d};
  for (int i = 0; i < 16; ++i) dye.rows[i] = dye.rows[i] * float(factor[i / 4]);
  for (int i = 0; i < 4; ++i) dye.offset[i] = float(double(dye.offset[i]) * factor[i]);
}

template <class Dye>
void brightenDye(Dye& dye, double r, double g, double b, double a) {
  const float add[4] = {float(r), float(g), float(b), float(a)};
  for (int i = 0; i < 4; ++i) dye.offset[i] += add[i];
}

template <class Dye>
void opacifyDye(Dye& dye, double x) {
  const float factor = float(x);
  for (float& value : dye.rows) value *= factor;
}

// Applies `change` to the r, g, b of each of the five rows.
template <class Dye, class Change>
void eachDyeRow(Dye& dye, Change change) {
  for (int row = 0; row < 5; ++row) {
    float* v = row < 4 ? dye.rows + 4 * row : dye.offset;
    double r = v[0], g = v[1], b = v[2];
    change(r, g, b);
    v[0] = float(r), v[1] = float(g), v[2] = float(b);
  }
}

// Rec. 709 luma; s = 1 changes nothing, s = 0 leaves each row's luma.
template <class Dye>
void saturateDye(Dye& dye, double s) {
  eachDyeRow(dye, [s](double& r, double& g, double& b) {
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    r = s * r + (1 - s) * luma;
    g = s * g + (1 - s) * luma;
    b = s * b + (1 - s) * luma;
  });
}

// A turn by `angle` radians about the grey axis (1, 1, 1).
template <class Dye>
void shiftDye(Dye& dye, double angle) {
  const double k = std::cos(angle), q = std::sin(angle) * 0.5773502691896257, c = (1 - k) / 3;
  eachDyeRow(dye, [=](double& r, double& g, double& b) {
    const double r0 = r, g0 = g, b0 = b;
    r = r0 * (k + c) + g0 * (c - q) + b0 * (c + q);
    g = r0 * (c + q) + g0 * (k + c) + b0 * (c - q);
    b = r0 * (c - q) + g0 * (c + q) + b0 * (k + c);
  });
}

// The sRGB transfer functions, without clamping.
inline double linearToSrgb(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055; }
inline double srgbToLinear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

// ---- matrix levels ----

template <class Level>
void scaleMatrixLevel(Level& level, double x, double y) {
  level.right[0] *= x, level.right[1] *= x;
  level.up[0] *= y, level.up[1] *= y;
}

// up += x * right and right += y * up, both from the old values.
template <class Level>
void shearMatrixLevel(Level& level, double x, double y) {
  const double r0 = level.right[0], r1 = level.right[1], u0 = level.up[0], u1 = level.up[1];
  level.up[0] = u0 + x * r0, level.up[1] = u1 + x * r1;
  level.right[0] = r0 + y * u0, level.right[1] = r1 + y * u1;
}

// A positive angle turns right from +x towards +y.
template <class Level>
void rotateMatrixLevel(Level& level, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double r0 = level.right[0], r1 = level.right[1], u0 = level.up[0], u1 = level.up[1];
  level.right[0] = c * r0 + s * u0, level.right[1] = c * r1 + s * u1;
  level.up[0] = c * u0 - s * r0, level.up[1] = c * u1 - s * r1;
}

// ---- vertices ----

constexpr int32_t kMostCirclePoints = 100;

// The segments of a circle of radius r drawn through the level (the identity gives
// trunc(pi * r)); the caller draws only above 2.
template <class Level>
double smartCircleSegments(const Level& level, double r) {
  const double a = level.right[0] + level.right[1], b = level.up[0] + level.up[1];
  return std::sqrt((a * a + b * b) * 0.5) * r * M_PI;
}

// n points on the circle of `radius` from the +x axis counter-clockwise, then with
// `closing` the first again: 2 * (n + closing) floats.
void writeCircleVertices(float* out, int32_t n, double radius, bool closing);

// The five corners of a blit of the pixels (x1, y1) to (x2, y2), each rounded down.
void writeBlitVertices(float* out, double x1, double y1, double x2, double y2);

}  // namespace qv
