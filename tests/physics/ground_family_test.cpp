#include <chipmunk/chipmunk.h>
#include <chipmunk/chipmunk_structs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "physics/decomposition.h"
#include "physics/outline_pieces.h"
#include "polygon_pieces.h"
#include "support/engine_space.h"
#include "support/ground_kinds.h"
#include "support/outline_geometry.h"
#include "tiled_outline.h"

namespace {

using qvtest::among;
using qvtest::distanceToOutline;
using qvtest::Ground;
using qvtest::insideOutline;
using qvtest::Random;
using qvtest::uniform;

// Whether an edge of the outline passes over the point.
bool groundOver(const std::vector<cpVect>& outline, cpVect p) {
  for (size_t i = 0; i < outline.size(); ++i) {
    const cpVect a = outline[i], b = outline[(i + 1) % outline.size()];
    if ((a.x > p.x) != (b.x > p.x) && a.y + (p.x - a.x) * (b.y - a.y) / (b.x - a.x) > p.y) return true;
  }
  return false;
}

// A body thrown at the ground: a ball, a box, or a concave L (cut by the engine, so that
// two outlines meet), with or without friction.
enum class BodyKind { Ball, Box, Concave, Cup };
struct Throw {
  BodyKind kind;
  double size;  // radius, or half the box's shorter side, or half the L's arm
  double length;  // the box's longer side
  double friction;
  double turn;
  cpVect from, velocity;
  std::string describe() const {
    const char* kinds[] = {"ball", "box", "concave L", "cup"};
    return std::string(kinds[int(kind)]) + " of size " + std::to_string(size) + " friction " +
           std::to_string(friction) + " from " + std::to_string(from.x) + ", " + std::to_string(from.y) +
           " at " + std::to_string(velocity.x) + ", " + std::to_string(velocity.y);
  }
};

// The L's outline about its centre, arms 2 * size thick and 6 * size long.
std::vector<cpVect> concaveBody(double size) {
  const double t = 2 * size, l = 6 * size;
  std::vector<cpVect> outline = {{0, 0}, {l, 0}, {l, t}, {t, t}, {t, l}, {0, l}};
  for (cpVect& p : outline) p = cpvsub(p, cpv(l / 3, l / 3));
  return outline;
}

// A cup about its middle: 8 * size wide, 4 * size high, its walls and floor size thick.
std::vector<cpVect> cupBody(double size) {
  const double w = 8 * size, h = 4 * size, t = size;
  std::vector<cpVect> outline = {{0, 0}, {w, 0}, {w, h}, {w - t, h}, {w - t, t}, {t, t}, {t, h}, {0, h}};
  for (cpVect& p : outline) p = cpvsub(p, cpv(w / 2, h / 3));
  return outline;
}

// Points a body's shapes must keep out of the ground: their corners and middle, a little
// inside, since a resting body sinks by the collision slop and one sliding into a slope
// sinks a few pixels for a step or two.
std::vector<cpVect> pointsToKeepOut(cpBody* body, const std::vector<cpShape*>& shapes) {
  constexpr double kSlop = 4;
  std::vector<cpVect> points;
  for (cpShape* shape : shapes) {
    if (cpShapeGetBody(shape) != body) continue;
    if (shape->klass->type == CP_CIRCLE_SHAPE) {
      const cpVect centre = cpBodyLocalToWorld(body, cpCircleShapeGetOffset(shape));
      const double r = cpCircleShapeGetRadius(shape) - kSlop;
      points.push_back(centre);
      for (int k = 0; k < 8; ++k) points.push_back(cpvadd(centre, cpvmult(cpvforangle(k * M_PI / 4), r)));
    } else {
      const int n = cpPolyShapeGetCount(shape);
      cpVect centre = cpvzero;
      for (int k = 0; k < n; ++k) centre = cpvadd(centre, cpPolyShapeGetVert(shape, k));
      centre = cpvmult(centre, 1.0 / n);
      points.push_back(cpBodyLocalToWorld(body, centre));
      for (int k = 0; k < n; ++k) {
        const cpVect v = cpPolyShapeGetVert(shape, k), in = cpvsub(centre, v);
        const double length = cpvlength(in);
        if (length > kSlop) points.push_back(cpBodyLocalToWorld(body, cpvadd(v, cpvmult(in, kSlop / length))));
      }
    }
  }
  return points;
}

// How a thrown body ended: held outside the ground, or inside it, or through it and out
// under it.
enum class Ending { Held, Inside, Through };
const char* said(Ending ending) { return ending == Ending::Held ? "held" : ending == Ending::Inside ? "inside" : "through"; }

enum class Cut { Engine, Qvpack };

// The ground's pieces on the space's static body, cut as a script's SHAPE_POLYGON is or
// as qvpack cuts a map's polygon.
std::vector<cpShape*> makeGround(cpSpace* space, const Ground& ground, Cut cut, double friction) {
  std::vector<cpShape*> shapes;
  cpBody* body = cpSpaceGetStaticBody(space);
  if (cut == Cut::Engine) {
    qv::decomposePolygon(body, uint32_t(ground.outline.size()), ground.outline.data(), 0, shapes);
  } else {
    qvpack::Outline outline;
    for (const cpVect& p : ground.outline) outline.push_back({p.x, p.y});
    outline = qvpack::withoutSpareCorners(outline);
    qvpack::turnCounterClockwise(outline);
    for (const qvpack::Outline& piece : qvpack::convexPieces(outline)) {
      std::vector<cpVect> corners;
      for (const qvpack::OutlinePoint& p : piece) corners.push_back(cpv(p.x, p.y));
      shapes.push_back(cpPolyShapeNewRaw(body, int(corners.size()), corners.data(), 0));
    }
    qv::rememberOutlinePieces(shapes, 0);
  }
  for (cpShape* shape : shapes) {
    cpShapeSetFriction(shape, friction);
    cpSpaceAddShape(space, shape);
  }
  return shapes;
}

// A body's radius about its centre, and its half size: the fast-body rule's half of the
// body along any move.
double reachOf(const Throw& thrown) {
  switch (thrown.kind) {
    case BodyKind::Ball: return thrown.size;
    case BodyKind::Box: return std::hypot(thrown.size, thrown.length / 2);
    case BodyKind::Cup: return thrown.size * 5;
    default: return thrown.size * 6;
  }
}

bool qvpackCuts(const Ground& ground) {
  qvpack::Outline outline;
  for (const cpVect& p : ground.outline) outline.push_back({p.x, p.y});
  outline = qvpack::withoutSpareCorners(outline);
  qvpack::turnCounterClockwise(outline);
  return !qvpack::convexPieces(outline).empty();
}

// Throws every body at the ground in one space (the bodies pass each other) and says how
// each ended after `steps` steps.
std::vector<Ending> throwAll(bool engineContacts, const Ground& ground, Cut cut, double groundFriction,
                             const std::vector<Throw>& throws, int steps) {
  cpSpace* space = engineContacts ? qvtest::newEngineSpace() : qvtest::newPlainSpace();
  std::vector<cpShape*> groundShapes = makeGround(space, ground, cut, groundFriction);
  double lowest = INFINITY, left = INFINITY, right = -INFINITY;
  for (const cpVect& p : ground.outline) lowest = std::min(lowest, p.y), left = std::min(left, p.x), right = std::max(right, p.x);
  std::vector<cpBody*> bodies;
  std::vector<std::vector<cpShape*>> shapes;
  for (const Throw& thrown : throws) {
    std::vector<cpShape*> made;
    cpBody* body = cpSpaceAddBody(space, cpBodyNew(0, 0));
    if (thrown.kind == BodyKind::Ball) {
      made.push_back(cpCircleShapeNew(body, thrown.size, cpvzero));
    } else if (thrown.kind == BodyKind::Box) {
      made.push_back(cpBoxShapeNew(body, 2 * thrown.size, thrown.length, 0));
    } else {
      const std::vector<cpVect> outline = thrown.kind == BodyKind::Cup ? cupBody(thrown.size) : concaveBody(thrown.size);
      qv::decomposePolygon(body, uint32_t(outline.size()), outline.data(), 0, made);
    }
    for (cpShape* shape : made) {
      cpShapeSetDensity(shape, 1);
      cpShapeSetFriction(shape, thrown.friction);
      cpShapeSetFilter(shape, cpShapeFilterNew(1, CP_ALL_CATEGORIES, CP_ALL_CATEGORIES));
      cpSpaceAddShape(space, shape);
    }
    cpBodySetPosition(body, thrown.from);
    cpBodySetAngle(body, thrown.turn);
    cpBodySetVelocity(body, thrown.velocity);
    bodies.push_back(body);
    shapes.push_back(made);
  }
  std::vector<Ending> endings(throws.size(), Ending::Held);
  // Inside ten steps before the end and at the end: sunk for good, not a body sliding
  // into a slope and sinking for a step or two as it turns.
  const auto inside = [&](size_t i) {
    for (const cpVect& p : pointsToKeepOut(bodies[i], shapes[i]))
      if (insideOutline(ground.outline, p)) return true;
    return false;
  };
  std::vector<bool> insideBefore(throws.size(), false);
  for (int step = 0; step < steps; ++step) {
    cpSpaceStep(space, 1);
    if (step == steps - 11)
      for (size_t i = 0; i < bodies.size(); ++i) insideBefore[i] = inside(i);
    for (size_t i = 0; i < bodies.size(); ++i) {
      // Out under the ground where it lies: through it, not off an end of it.
      const cpVect at = cpBodyGetPosition(bodies[i]);
      const double reach = reachOf(throws[i]);
      if (endings[i] == Ending::Held && at.y < lowest - 20 && at.x > left + reach && at.x < right - reach)
        endings[i] = Ending::Through;
    }
  }
  for (size_t i = 0; i < bodies.size(); ++i)
    if (endings[i] == Ending::Held && insideBefore[i] && inside(i)) endings[i] = Ending::Inside;
  for (size_t i = 0; i < bodies.size(); ++i) {
    for (cpShape* shape : shapes[i]) {
      cpSpaceRemoveShape(space, shape);
      qv::forgetOutlinePiece(shape);
      cpShapeFree(shape);
    }
    cpSpaceRemoveBody(space, bodies[i]);
    cpBodyFree(bodies[i]);
  }
  for (cpShape* shape : groundShapes) {
    cpSpaceRemoveShape(space, shape);
    qv::forgetOutlinePiece(shape);
    cpShapeFree(shape);
  }
  cpSpaceFree(space);
  return endings;
}

// Bodies thrown from outside the ground at a point of its surface, at up to the fast-body
// rule's limit for its thinnest part (90% of half the body plus half the ground), from
// anywhere in the half circle over the surface there, each starting clear of the ground.
std::vector<Throw> throwsAt(Random& random, const Ground& ground, int count) {
  std::vector<Throw> throws;
  const size_t n = ground.outline.size();
  double length = 0, lowest = INFINITY;
  for (const cpVect& p : ground.outline) lowest = std::min(lowest, p.y);
  for (size_t i = 0; i < n; ++i) length += cpvdist(ground.outline[i], ground.outline[(i + 1) % n]);
  while (int(throws.size()) < count) {
    Throw thrown;
    thrown.kind = BodyKind(among(random, 3));
    thrown.size = thrown.kind == BodyKind::Concave ? uniform(random, 3, 5) : uniform(random, 3, 10);
    thrown.length = thrown.kind == BodyKind::Box ? uniform(random, 2 * thrown.size, 3 * thrown.size) : 0;
    thrown.friction = among(random, 2) == 0 ? 0 : 0.8;
    thrown.turn = thrown.kind == BodyKind::Ball ? 0 : uniform(random, 0, 2 * M_PI);
    // A point of the surface, each stretch as likely as its length, whose outside faces
    // up or sideways: bodies fall onto tops and are thrown at walls.
    double along = uniform(random, 0, length);
    size_t edge = 0;
    while (along > cpvdist(ground.outline[edge], ground.outline[(edge + 1) % n])) {
      along -= cpvdist(ground.outline[edge], ground.outline[(edge + 1) % n]);
      edge = (edge + 1) % n;
    }
    const cpVect a = ground.outline[edge], b = ground.outline[(edge + 1) % n];
    const cpVect ab = cpvnormalize(cpvsub(b, a)), outward = cpv(ab.y, -ab.x);
    if (outward.y < -0.2) continue;
    const cpVect target = cpvadd(a, cpvmult(ab, along));
    // Half the body's least width across.
    const double half = thrown.size;
    const double limit = 0.9 * (half + ground.thinnest / 2);
    const double speed = uniform(random, 2, limit);
    // Not at an outer corner: there the ground is only as thick as the corner is sharp.
    bool nearCorner = false;
    for (size_t k = 0; k < n; ++k) {
      const cpVect before = ground.outline[(k + n - 1) % n], corner = ground.outline[k], after = ground.outline[(k + 1) % n];
      const cpVect in = cpvnormalize(cpvsub(corner, before)), out = cpvnormalize(cpvsub(after, corner));
      if (!(cpvcross(in, out) > 0)) continue;
      // Near a corner that turns by more than 60 degrees, the ground is as thin as the way
      // to the edge round it.
      const double clear = cpvdot(in, out) < 0.5 ? reachOf(thrown) + speed + 4 : 2 * thrown.size + 4;
      if (cpvdist(corner, target) < clear) nearCorner = true;
    }
    if (nearCorner) continue;
    const cpVect way = cpvrotate(cpvneg(outward), cpvforangle(uniform(random, -1.0, 1.0)));
    // Not thrown high: it would come down faster than it was thrown, at the end of the run.
    if (way.y > 0.2) continue;
    const double reach = reachOf(thrown);
    thrown.from = cpvsub(target, cpvmult(way, reach + uniform(random, 0.5, speed)));
    thrown.velocity = cpvmult(way, speed);
    // Clear of the ground: its middle outside, and no closer to the outline than its reach,
    // with nothing of the ground over it, so that a body out under the ground went through.
    if (insideOutline(ground.outline, thrown.from) || distanceToOutline(ground.outline, thrown.from) <= reach ||
        groundOver(ground.outline, thrown.from) || thrown.from.y < lowest + reach)
      continue;
    throws.push_back(thrown);
  }
  return throws;
}


struct Tally {
  int cases = 0, held = 0, heldPlain = 0, worse = 0;
};

// Throws the bodies at one ground, cut both ways, with the engine's contacts and with
// Chipmunk's alone: every body is held with the engine's, and none that Chipmunk's hold
// is lost.
void expectHeld(const std::string& replay, const Ground& ground, const std::vector<Throw>& throws, double friction,
                int steps, Tally& tally) {
  for (const Cut cut : {Cut::Engine, Cut::Qvpack}) {
    if (cut == Cut::Qvpack && !qvpackCuts(ground)) {
      ADD_FAILURE() << replay << ": qvpack does not cut the " << ground.name;
      continue;
    }
    const std::vector<Ending> engine = throwAll(true, ground, cut, friction, throws, steps);
    const std::vector<Ending> plain = throwAll(false, ground, cut, friction, throws, steps);
    for (size_t i = 0; i < throws.size(); ++i) {
      ++tally.cases;
      tally.held += engine[i] == Ending::Held;
      tally.heldPlain += plain[i] == Ending::Held;
      tally.worse += engine[i] != Ending::Held && plain[i] == Ending::Held;
      EXPECT_EQ(engine[i], Ending::Held)
          << replay << ": " << ground.name << " cut by " << (cut == Cut::Engine ? "the engine" : "qvpack") << ", body "
          << i << " (" << throws[i].describe() << ") ends " << said(engine[i]) << " (Chipmunk's contacts alone: "
          << said(plain[i]) << ")";
    }
  }
}

// Random ground of each kind, random bodies thrown at it: set QV_SEED to replay one case
// (and QV_BODY to throw only that body of it), QV_SEED_COUNT for more cases.
TEST(GroundFamily, ABodyThrownAtGroundWithinTheFastBodyRuleEndsOnItNeverInsideOrThroughIt) {
  const char* only = std::getenv("QV_SEED");
  const char* more = std::getenv("QV_SEED_COUNT");
  std::vector<uint64_t> seeds;
  if (only != nullptr) {
    seeds.push_back(std::strtoull(only, nullptr, 10));
  } else {
    const int count = more != nullptr ? std::atoi(more) : 24;
    for (int i = 0; i < count; ++i) seeds.push_back(9800 + uint64_t(i));
  }
  Tally tally;
  for (const uint64_t seed : seeds) {
    Random random(seed);
    const Ground ground = qvtest::kGroundMakers[seed % 4](random);
    const double friction = among(random, 2) == 0 ? 0.0 : 1.0;
    std::vector<Throw> throws = throwsAt(random, ground, 24);
    if (const char* body = std::getenv("QV_BODY"); body != nullptr && size_t(std::atoi(body)) < throws.size())
      throws = {throws[size_t(std::atoi(body))]};
    expectHeld("QV_SEED=" + std::to_string(seed), ground, throws, friction, 150, tally);
  }
  std::printf("%d bodies: %d held with the engine's contacts, %d with Chipmunk's alone, %d lost that Chipmunk's hold\n",
              tally.cases, tally.held, tally.heldPlain, tally.worse);
  EXPECT_EQ(tally.worse, 0);
}

}  // namespace

namespace {

Throw thrownBody(BodyKind kind, double size, double length, double friction, cpVect from, cpVect velocity) {
  return Throw{kind, size, length, friction, 0, from, velocity};
}

// The grounds that failed before: boxes thrown into the inner corners of a U (its floor and
// walls 40 thick), balls and frictionless boxes landing and sliding on 600 points of
// hills, balls dropped on a long concave ramp, boxes set deep into the ground, and a cup
// dropped onto an island 54 deep as fast as a box as wide holds.
TEST(GroundFamily, TheUTheHillsTheRampBoxesSetInsideAndACupAreHeld) {
  Tally tally;
  {
    const Ground u{"U of one outline", {{0, 0}, {280, 0}, {280, 160}, {240, 160}, {240, 40}, {40, 40}, {40, 160}, {0, 160}}, 40};
    std::vector<Throw> throws;
    for (const cpVect corner : {cpv(40, 40), cpv(240, 40)})
      for (int angle = 0; angle < 6; ++angle)
        for (const double speed : {8.0, 14.0, 20.0, 24.5})
          for (const double friction : {0.0, 0.8})
            for (int offset = 0; offset < 2; ++offset) {
              // Down into the corner, from straight down to nearly along the floor.
              const double turn = (0.15 + 0.6 * angle / 5) * M_PI / 2;
              const cpVect way = cpv(corner.x < 100 ? -std::sin(turn) : std::sin(turn), -std::cos(turn));
              const cpVect from = cpvsub(cpvadd(corner, cpv(corner.x < 100 ? 7 : -7, 7)),
                                         cpvmult(way, 9 + (offset + 1) * speed / 4));
              throws.push_back(thrownBody(BodyKind::Box, 6, 12, friction, from, cpvmult(way, speed)));
            }
    expectHeld("the U", u, throws, 0.8, 100, tally);
  }
  {
    // Hills 60 to 140 deep over 1,200 pixels, a point every 2.
    Ground hills{"hills of 600 points", {{0, 0}, {1200, 0}}, 60};
    for (int i = 600; i >= 0; --i) {
      const double x = i * 2.0;
      hills.outline.push_back({x, 100 + 25 * std::sin(x / 97) + 15 * std::sin(x / 31)});
    }
    std::vector<Throw> throws;
    for (int i = 0; i < 28; ++i) {
      const double x = 60 + i * 38.5, speed = 12 + (i % 5) * 2;
      throws.push_back(thrownBody(BodyKind::Ball, 6, 0, 0.8, cpv(x, 160 + (i * 7.3 - std::floor(i * 7.3 / speed) * speed)),
                                  cpv(i % 2 ? 4 : -4, -speed)));
      throws.push_back(thrownBody(BodyKind::Box, 6, 12, 0, cpv(x + 19, 160 + std::fmod(i * 5.1, speed)),
                                  cpv(i % 2 ? -5 : 5, -speed)));
    }
    expectHeld("the hills", hills, throws, 0.5, 200, tally);
  }
  {
    // A long ramp rising in four slopes, with a notch in its underside.
    const Ground ramp{"ramp",
                      {{0, 0}, {600, 0}, {600, 30}, {800, 30}, {800, 0}, {2000, 0}, {2000, 300}, {1500, 220},
                       {1000, 120}, {500, 60}, {0, 40}},
                      40};
    std::vector<Throw> throws;
    for (const double speed : {12.0, 18.0, 24.0})
      for (int i = 0; i < 101; ++i) {
        const double x = 10 + i * 19.6;
        throws.push_back(thrownBody(BodyKind::Ball, 6, 0, 1, cpv(x, 320 - std::fmod(i * 7.3, speed)), cpv(0, -speed)));
      }
    expectHeld("the ramp", ramp, throws, 1, 100, tally);
  }
  {
    // Boxes set 12 to 26 pixels into the floor of the U and into the top of an island,
    // at rest: each is pushed out on top, as from a box.
    const Ground island{"island", {{0, 0}, {80, 0}, {80, 34}, {120, 34}, {120, 0}, {200, 0}, {200, 54}, {0, 54}}, 54};
    const Ground u{"U of one outline", {{0, 0}, {280, 0}, {280, 160}, {240, 160}, {240, 40}, {40, 40}, {40, 160}, {0, 160}}, 40};
    for (const Ground* ground : {&island, &u}) {
      const double top = ground == &island ? 54 : 40;
      std::vector<Throw> throws;
      // Less deep than half the box and half the ground there, and nearer the top than any
      // other edge, as a box set into a rectangle is pushed out on top.
      const double deepest = ground == &island ? 26 : 22;
      for (double deep = 12; deep <= deepest; deep += 2)
        for (const double x : ground == &island ? std::vector<double>{20, 40, 160, 180} : std::vector<double>{100, 140, 180})
          throws.push_back(thrownBody(BodyKind::Box, 6, 12, 0.8, cpv(x, top + 6 - deep), cpvzero));
      expectHeld("boxes set inside", *ground, throws, 0.8, 150, tally);
    }
  }
  {
    const Ground island{"island", {{0, 0}, {80, 0}, {80, 34}, {120, 34}, {120, 0}, {200, 0}, {200, 254}, {0, 254}}, 54};
    std::vector<Throw> throws;
    for (const double speed : {30.0, 34.0, 36.0})
      for (const double x : {25.0, 50.0, 100.0, 150.0, 175.0}) {
        // 40 wide and 20 high: as fast as a box that size is held on ground 54 deep.
        throws.push_back(thrownBody(BodyKind::Cup, 5, 0, 0.8, cpv(x, 254 + 14 + std::fmod(x * 7.3, speed)), cpv(0, -speed)));
        throws.push_back(thrownBody(BodyKind::Box, 10, 40, 0.8, cpv(x, 254 + 21 + std::fmod(x * 7.3, speed)), cpv(0, -speed)));
      }
    expectHeld("a cup", island, throws, 0.8, 150, tally);
  }
  std::printf("%d bodies: %d held with the engine's contacts, %d with Chipmunk's alone, %d lost that Chipmunk's hold\n",
              tally.cases, tally.held, tally.heldPlain, tally.worse);
  EXPECT_EQ(tally.worse, 0);
}

}  // namespace
