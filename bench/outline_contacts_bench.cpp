// What the contacts of a cut outline cost: 2000 circles and boxes fall for 600 steps into
// a pile on a floor that is one concave polygon (a notch and a step in its underside, cut
// by the engine into pieces), with the engine's pre-solve (the pieces met as the outline)
// against the same pre-solve without that part, mixing friction and bounce only. The pile
// lands at up to 18 pixels a step, so both the crossings and the resting contacts count.
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <cmath>
#include <vector>

#include "physics/contacts.h"
#include "physics/decomposition.h"
#include "physics/outline_pieces.h"
#include "physics/physics_space.h"
#include "plain_pile.h"
#include "quick.h"

namespace {

cpBool mixOnly(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  qv::mixSurfaces(arbiter);
  return cpTrue;
}

cpBool asTheEngine(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  qv::prepareContact(arbiter);
  return cpTrue;
}

struct ConcaveFloorWorld : qvbench::PlainPile {
  explicit ConcaveFloorWorld(cpCollisionPreSolveFunc preSolve) : PlainPile(preSolve) {
    // The floor's top at y 0, 40 deep, with a notch under its middle and a step at its right.
    const cpVect floor[] = {{-210, -40}, {-60, -40}, {-60, -20}, {60, -20}, {60, -40}, {120, -40},
                            {120, -30}, {210, -30}, {210, 0}, {-210, 0}};
    std::vector<cpShape*> pieces;
    qv::decomposePolygon(walls(), 10, floor, 0, pieces);
    for (cpShape* piece : pieces) add(piece);
    addWalls();
    addBodies();
  }
};

void stepPile(benchmark::State& state, cpCollisionPreSolveFunc preSolve) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      ConcaveFloorWorld world(preSolve);
      state.ResumeTiming();
      world.step();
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
// One long ground of 2,000 pieces, each 8 wide, 60 deep under hills that rise and fall by
// 20, as a map's outline cut into pieces; 1,000 circles and boxes fall onto it along its
// whole length at up to 12 pixels a step and settle, for 300 steps. The pieces kept as one
// outline (the engine's contacts) against the same pieces as shapes of their own, on which
// many of the bodies sink and fall out under the ground (and cost nothing after). Laid on
// the ground instead, still, every body stays on both, and the pair measures what the
// outline costs a resting pile.
struct LongGround : qvbench::PlainPile {
  LongGround(bool oneOutline, bool laid) : PlainPile(asTheEngine) {
    const auto top = [](double x) { return 60 + 20 * std::sin(x / 90) + 6 * std::sin(x / 23); };
    std::vector<cpShape*> pieces;
    for (int i = 0; i < 2000; ++i) {
      const double x0 = i * 8.0, x1 = x0 + 8;
      const cpVect piece[4] = {{x0, 0}, {x1, 0}, {x1, top(x1)}, {x0, top(x0)}};
      pieces.push_back(cpPolyShapeNewRaw(walls(), 4, piece, 0));
    }
    if (oneOutline) qv::rememberOutlinePieces(pieces, 0);
    for (cpShape* piece : pieces) cpShapeSetFriction(add(piece), 0.5);
    // As the engine does before the step after static shapes came.
    qv::balanceStaticShapes(space);
    for (int i = 0; i < 1000; ++i) {
      cpBody* body = cpSpaceAddBody(space, cpBodyNew(0, 0));
      bodies.push_back(body);
      const double x = 20 + i * 15.9;
      if (laid) {
        cpBodySetPosition(body, cpv(x, top(x) + 12));
      } else {
        cpBodySetPosition(body, cpv(x, 120 + (i % 7) * 12));
        cpBodySetVelocity(body, cpv(0, -6 - (i % 4) * 2));
      }
      cpShapeSetFriction(add(i % 2 == 0 ? cpCircleShapeNew(body, 4, cpvzero) : cpBoxShapeNew(body, 8, 8, 0)), 0.5);
    }
  }
};

void stepLongGround(benchmark::State& state, bool oneOutline, bool laid) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      LongGround world(oneOutline, laid);
      state.ResumeTiming();
      for (int step = 0; step < qvbench::quickOr(30, 300); ++step) cpSpaceStep(world.space, 1);
      state.PauseTiming();
      // The bodies on the ground, not sunk into it or dropped under it.
      int held = 0;
      for (size_t i = 1; i < world.bodies.size(); ++i) held += cpBodyGetPosition(world.bodies[i]).y > 30;
      state.counters["held"] = held;
    }
    state.ResumeTiming();
  }
}

void BM_LongOutlineOf2000PiecesUnder1000Bodies(benchmark::State& state) { stepLongGround(state, true, false); }
void BM_LongGroundOf2000PlainPiecesUnder1000Bodies(benchmark::State& state) { stepLongGround(state, false, false); }
void BM_LongOutlineOf2000PiecesUnder1000LaidBodies(benchmark::State& state) { stepLongGround(state, true, true); }
void BM_LongGroundOf2000PlainPiecesUnder1000LaidBodies(benchmark::State& state) { stepLongGround(state, false, true); }
BENCHMARK(BM_LongOutlineOf2000PiecesUnder1000Bodies)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));
BENCHMARK(BM_LongGroundOf2000PlainPiecesUnder1000Bodies)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));
BENCHMARK(BM_LongOutlineOf2000PiecesUnder1000LaidBodies)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));
BENCHMARK(BM_LongGroundOf2000PlainPiecesUnder1000LaidBodies)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

BENCHMARK(BM_ConcaveFloorPileMetAsTheOutline)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));
BENCHMARK(BM_ConcaveFloorPileMixOnly)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

}  // namespace
