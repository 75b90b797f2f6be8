// What the contacts of a cut outline cost: 2000 circles and boxes fall for 600 steps into
// a pile on a floor that is one concave polygon (a notch and a step in its underside, cut
// by the engine into pieces), with the engine's pre-solve (the pieces met as the outline)
// against the same pre-solve without that part, mixing friction and bounce only. The pile
// lands at up to 18 pixels a step, so both the crossings and the resting contacts count.
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics/contacts.h"
#include "physics/decomposition.h"
#include "physics/outline_pieces.h"
#include "quick.h"

namespace {

constexpr int kBodies = 2000;
constexpr int kColumns = 40;
int steps() { return qvbench::quickOr(60, 600); }

cpBool mixOnly(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  cpArbiterSetFriction(arbiter, std::sqrt(cpShapeGetFriction(a) * cpShapeGetFriction(b)));
  cpArbiterSetRestitution(arbiter, std::max(cpShapeGetElasticity(a), cpShapeGetElasticity(b)));
  return cpTrue;
}

cpBool asTheEngine(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  qv::prepareContact(arbiter);
  return cpTrue;
}

struct ConcaveFloorWorld {
  cpSpace* space = cpSpaceNew();
  std::vector<cpBody*> bodies;
  std::vector<cpShape*> shapes;
  explicit ConcaveFloorWorld(cpCollisionPreSolveFunc preSolve) {
    cpSpaceSetGravity(space, cpv(0, -1.0 / 6.0));
    cpSpaceSetCollisionBias(space, static_cast<double>(0.8f));
    cpSpaceAddDefaultCollisionHandler(space)->preSolveFunc = preSolve;
    cpBody* walls = cpSpaceAddBody(space, cpBodyNewStatic());
    bodies.push_back(walls);
    // The floor's top at y 0, 40 deep, with a notch under its middle and a step at its right.
    const cpVect floor[] = {{-210, -40}, {-60, -40}, {-60, -20}, {60, -20}, {60, -40}, {120, -40},
                            {120, -30}, {210, -30}, {210, 0}, {-210, 0}};
    std::vector<cpShape*> pieces;
    qv::decomposePolygon(walls, 10, floor, 0, pieces);
    for (cpShape* piece : pieces) add(piece);
    add(cpSegmentShapeNew(walls, cpv(-210, 0), cpv(-210, 1000), 0.5));
    add(cpSegmentShapeNew(walls, cpv(210, 0), cpv(210, 1000), 0.5));
    for (int i = 0; i < kBodies; ++i) {
      cpBody* body = cpSpaceAddBody(space, cpBodyNew(0, 0));
      cpBodySetPosition(body, cpv(-195.0 + 10.0 * (i % kColumns), 20.0 + 10.0 * (i / kColumns)));
      bodies.push_back(body);
      if (i % 2 == 0) {
        add(cpCircleShapeNew(body, 4, cpvzero));
      } else {
        const cpVect box[4] = {{4, -4}, {4, 4}, {-4, 4}, {-4, -4}};
        add(cpPolyShapeNewRaw(body, 4, box, 0));
      }
    }
  }
  void add(cpShape* shape) {
    cpShapeSetFriction(shape, 0.2);
    cpShapeSetDensity(shape, 1);
    shapes.push_back(cpSpaceAddShape(space, shape));
  }
  ~ConcaveFloorWorld() {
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

void stepPile(benchmark::State& state, cpCollisionPreSolveFunc preSolve) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      ConcaveFloorWorld world(preSolve);
      state.ResumeTiming();
      for (int i = 0; i < steps(); ++i) cpSpaceStep(world.space, 1.0);
      state.PauseTiming();
      // The bodies still over the floor's underside: the pile the two steps held.
      int held = 0;
      for (size_t i = 1; i < world.bodies.size(); ++i) held += cpBodyGetPosition(world.bodies[i]).y > -20;
      state.counters["held"] = held;
    }
    state.ResumeTiming();
  }
}

void BM_ConcaveFloorPileMetAsTheOutline(benchmark::State& state) { stepPile(state, asTheEngine); }
void BM_ConcaveFloorPileMixOnly(benchmark::State& state) { stepPile(state, mixOnly); }
BENCHMARK(BM_ConcaveFloorPileMetAsTheOutline)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));
BENCHMARK(BM_ConcaveFloorPileMixOnly)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

}  // namespace
