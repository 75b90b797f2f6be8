#pragma once
// The pile the physics benchmarks drop: 2000 dynamic bodies, circles and boxes, into a box
// 420 wide with walls 1000 high, in a plain Chipmunk space with the engine's settings,
// stepped directly with a pre-solve of the benchmark's choosing. Each benchmark lays its
// own floor before the bodies; shapes are made in that order, so two piles laid alike end
// alike.

#include <chipmunk/chipmunk.h>

#include <vector>

#include "physics/outline_pieces.h"
#include "physics/physics_space.h"
#include "quick.h"

namespace qvbench {

constexpr int kPileBodies = 2000;
constexpr int kPileColumns = 40;
// The quick run's steps still pile the lowest rows on the floor (they land after 16).
inline int pileSteps() { return quickOr(60, 600); }

// Body i: column i % 40, row i / 40, 10 px apart; even ones circles of radius 4, odd ones
// 8 x 8 boxes.
inline double pileX(int i) { return -195.0 + 10.0 * (i % kPileColumns); }
inline double pileY(int i) { return 20.0 + 10.0 * (i / kPileColumns); }

struct PlainPile {
  cpSpace* space = cpSpaceNew();
  std::vector<cpBody*> bodies;  // bodies[0] is the static body of the floor and walls
  std::vector<cpShape*> shapes;

  explicit PlainPile(cpCollisionPreSolveFunc preSolve) {
    qv::setEngineSpaceSettings(space);
    cpSpaceAddDefaultCollisionHandler(space)->preSolveFunc = preSolve;
    bodies.push_back(cpSpaceAddBody(space, cpBodyNewStatic()));
  }
  cpBody* walls() const { return bodies[0]; }
  // The two walls, 1000 high at x -210 and 210.
  void addWalls() {
    add(cpSegmentShapeNew(walls(), cpv(-210, 0), cpv(-210, 1000), 0.5));
    add(cpSegmentShapeNew(walls(), cpv(210, 0), cpv(210, 1000), 0.5));
  }
  void addBodies() {
    for (int i = 0; i < kPileBodies; ++i) {
      cpBody* body = cpSpaceAddBody(space, cpBodyNew(0, 0));
      cpBodySetPosition(body, cpv(pileX(i), pileY(i)));
      bodies.push_back(body);
      if (i % 2 == 0) {
        add(cpCircleShapeNew(body, 4, cpvzero));
      } else {
        const cpVect box[4] = {{4, -4}, {4, 4}, {-4, 4}, {-4, -4}};
        add(cpPolyShapeNewRaw(body, 4, box, 0));
      }
    }
  }
  // With the engine's default friction and density.
  cpShape* add(cpShape* shape) {
    cpShapeSetFriction(shape, 0.2);
    cpShapeSetDensity(shape, 1);
    shapes.push_back(cpSpaceAddShape(space, shape));
    return shape;
  }
  void step() {
    for (int i = 0; i < pileSteps(); ++i) cpSpaceStep(space, 1.0);
  }
  std::vector<double> positions() const {
    std::vector<double> out;
    for (size_t i = 1; i < bodies.size(); ++i) {
      const cpVect p = cpBodyGetPosition(bodies[i]);
      out.push_back(p.x);
      out.push_back(p.y);
    }
    return out;
  }
  ~PlainPile() {
    for (cpShape* shape : shapes) {
      cpSpaceRemoveShape(space, shape);
      qv::forgetOutlinePiece(shape);
      cpShapeFree(shape);
    }
    for (cpBody* body : bodies) {
      cpSpaceRemoveBody(space, body);
      cpBodyFree(body);
    }
    cpSpaceFree(space);
  }
};

}  // namespace qvbench
