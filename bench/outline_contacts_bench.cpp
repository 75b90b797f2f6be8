// What the contacts of a cut outline cost: 2000 circles and boxes fall for 600 steps into
// a pile on a floor that is one concave polygon (a notch and a step in its underside, cut
// by the engine into pieces), with the engine's pre-solve (the pieces met as the outline)
// against the same pre-solve without that part, mixing friction and bounce only. The pile
// lands at up to 18 pixels a step, so both the crossings and the resting contacts count.
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <vector>

#include "physics/contacts.h"
#include "physics/decomposition.h"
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
BENCHMARK(BM_ConcaveFloorPileMetAsTheOutline)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));
BENCHMARK(BM_ConcaveFloorPileMixOnly)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

}  // namespace
