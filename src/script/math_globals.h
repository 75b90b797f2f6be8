#pragma once
// The engine's small geometry and numeric functions, as scripts see them through
// lua_math.cpp. Their formulas and edge behaviour are what game scripts rely on.

#include <cstdint>
#include <span>
#include <utility>

namespace qv {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kThreeHalvesPi = 4.71238898038469;
inline constexpr double kHalfPi = 1.5707963267948966;

// Direction of (x, y) in [0, 2π]; the axes give exactly 0, π/2, π and 3π/2.
double getAngle(double x, double y);
// The signed turn from a to b, in [-π, π] (IEEE remainder: ties go to the even multiple).
double angleDifference(double a, double b);
double normalizeSignedAngle(double a);    // in [-π, π]
double normalizeUnsignedAngle(double a);  // π + the signed angle: 0 gives π
double getDistanceSqr(std::span<const double> values);
double getDistance(std::span<const double> values);
// (x, y) scaled to length 1, or the default when the squared length is at most 2^-20.
std::pair<double, double> normalizeVector(double x, double y, double defaultX, double defaultY);
double clip(double low, double value, double high);
// Like clip, but below `high`: at most the largest double less than high.
double clipExcludeTop(double low, double value, double high);
// Signed distance of the point from the line through (lx, ly) with direction `angle`,
// positive on the left.
double pointLineDistance(double px, double py, double lx, double ly, double angle);
// Every value truncated to a 32-bit integer; edges included, corners in any order.
bool pointIsInBox(double px, double py, double x1, double y1, double x2, double y2);
// The smallest power of two at least x's low 32 bits (x rounded up), 1 for 0, and 2^31
// for anything above 2^31.
double nextPowerOf2(double x);
// Rounds halves up: 2.5 gives 3, -2.5 gives -2, and 0.49999999999999994 gives 0.
double roundHalfUp(double x);

}  // namespace qv
