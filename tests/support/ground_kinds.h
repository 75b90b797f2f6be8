#pragma once
// Random ground of the kinds level designers draw, as one outline each: islands with
// straight, slanted and toothed notches in their undersides, U shapes, hills and valleys,
// arches. For generators that throw bodies at ground and walk it.

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qvtest {

// Ground as level designers draw it, as one outline (y up, counter-clockwise), with the
// least depth a body meets it by: the fast-body rule's thickness for the whole outline.
struct Ground {
  std::string name;
  std::vector<cpVect> outline;
  double thinnest;
};

using Random = std::mt19937_64;
inline double uniform(Random& random, double from, double to) { return std::uniform_real_distribution<>(from, to)(random); }
inline int among(Random& random, int count) { return int(std::uniform_int_distribution<>(0, count - 1)(random)); }

// An island whose underside has straight, slanted and toothed notches under a flat top.
inline Ground island(Random& random) {
  const double width = uniform(random, 400, 700), height = uniform(random, 60, 100), thin = uniform(random, 20, 34);
  std::vector<cpVect> bottom = {{0, 0}};
  // The ends as wide as the island is deep: a body thrown at an end meets that much.
  double x = height, highest = 0;
  for (;;) {
    const double length = uniform(random, 30, 80), deep = uniform(random, 8, height - thin);
    if (x + length > width - height) break;
    switch (among(random, 4)) {
      case 0:  // a straight notch
        bottom.push_back({x + 10, 0});
        bottom.push_back({x + 10, deep});
        bottom.push_back({x + length, deep});
        bottom.push_back({x + length, 0});
        break;
      case 1:  // a V, or one leaning over
        bottom.push_back({x + 10, 0});
        bottom.push_back({x + 10 + uniform(random, 0.2, 0.8) * (length - 10), deep});
        bottom.push_back({x + length, 0});
        break;
      case 2: {  // teeth
        const int teeth = 2 + among(random, 3);
        for (int t = 0; t < teeth; ++t) {
          const double at = x + 10 + t * (length - 10) / teeth;
          bottom.push_back({at, deep});
          bottom.push_back({at + (length - 10) / teeth / 2, 0});
        }
        break;
      }
      default:  // a plain stretch
        break;
    }
    highest = std::max(highest, deep);
    x += length + 10;
  }
  bottom.push_back({width, 0});
  std::vector<cpVect> outline = bottom;
  outline.push_back({width, height});
  outline.push_back({0, height});
  return {"island", outline, height - highest};
}

// A U: a floor and two walls, and the inner corners between them.
inline Ground cup(Random& random) {
  const double floor = uniform(random, 30, 50), wall = uniform(random, 30, 50);
  const double inner = uniform(random, 80, 300), height = floor + uniform(random, 50, 150);
  const double right = 2 * wall + inner;
  return {"U",
          {{0, 0}, {right, 0}, {right, height}, {right - wall, height}, {right - wall, floor}, {wall, floor},
           {wall, height}, {0, height}},
          std::min(floor, wall)};
}

// Hills and valleys over a flat bottom.
inline Ground hills(Random& random) {
  const double width = uniform(random, 800, 1600), base = uniform(random, 40, 70);
  std::vector<cpVect> outline = {{0, 0}, {width, 0}};
  std::vector<cpVect> top;
  // Slopes of up to 40 degrees, as a body can be thrown at the depth under it.
  double y = base + uniform(random, 0, 80);
  for (double x = 0; x < width;) {
    top.push_back({x, y});
    const double run = uniform(random, 20, 80);
    x = std::min(width, x + run);
    y = std::clamp(y + uniform(random, -0.84, 0.84) * run, base, base + 80);
  }
  top.push_back({width, y});
  double thinnest = INFINITY;
  for (auto p = top.rbegin(); p != top.rend(); ++p) {
    outline.push_back(*p);
    thinnest = std::min(thinnest, p->y);
  }
  return {"hills", outline, thinnest};
}

// An arch: a hollow of one or two depths in the underside of a deep block.
inline Ground arch(Random& random) {
  const double width = uniform(random, 300, 600), height = uniform(random, 80, 140), thin = uniform(random, 24, 40);
  const double from = uniform(random, 60, width / 2 - 40), to = uniform(random, width / 2 + 40, width - 60);
  std::vector<cpVect> outline = {{0, 0}, {from, 0}};
  if (among(random, 2) == 0) {
    outline.push_back({from, height - thin});
  } else {
    const double middle = (from + to) / 2, lower = uniform(random, 10, height - thin - 10);
    outline.push_back({from, lower});
    outline.push_back({middle, lower});
    outline.push_back({middle, height - thin});
  }
  outline.push_back({to, height - thin});
  outline.push_back({to, 0});
  outline.push_back({width, 0});
  outline.push_back({width, height});
  outline.push_back({0, height});
  return {"arch", outline, thin};
}

using GroundMaker = Ground (*)(Random&);
// Seed s makes kGroundMakers[s % 4].
constexpr GroundMaker kGroundMakers[] = {island, cup, hills, arch};

}  // namespace qvtest
