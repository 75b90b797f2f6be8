// 2000 dynamic bodies, circles and boxes, each owned by an active blob, falling into a pile
// in a box for 600 steps: the engine's physics step hook against the same bodies in a
// plain Chipmunk space with the same settings, stepped directly (the floor). Both are made
// in the same order and mix friction and bounce the same way, so the engine's pile must end
// exactly where the plain one does; the engine benchmark checks that on its first run.
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "physics/lua_physics.h"
#include "physics/physics_space.h"
#include "quick.h"
#include "script/blobs.h"
#include "script/builtin_chunk.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "script/lua_state.h"

namespace {

constexpr int kBodies = 2000;
constexpr int kColumns = 40;
// The quick run's steps still pile the lowest rows on the floor (they land after 16).
int steps() { return qvbench::quickOr(60, 600); }

// Body i: column i % 40, row i / 40, 10 px apart; even ones circles of radius 4, odd ones
// 8 x 8 boxes; the box is 420 wide with walls 1000 high.
double bodyX(int i) { return -195.0 + 10.0 * (i % kColumns); }
double bodyY(int i) { return 20.0 + 10.0 * (i / kColumns); }

constexpr const char* kEngineWorld = R"(
  pile = {}
  local scene = {}
  local walls = makeBody{type = BODY_STATIC}
  walls:AddShapes({{SHAPE_EDGE, -210, 0, 210, 0}, {SHAPE_EDGE, -210, 0, -210, 1000}, {SHAPE_EDGE, 210, 0, 210, 1000}})
  attach(scene, walls)
  activateBlob(scene)
  for i = 0, 1999 do
    local blob = {}
    local body = makeBody{x = -195 + 10 * (i % 40), y = 20 + 10 * (i // 40)}
    if i % 2 == 0 then body:AddShapes({SHAPE_CIRCLE, 4}) else body:AddShapes({SHAPE_BOX, -4, -4, 4, 4}) end
    attach(blob, body)
    activateBlob(blob)
    pile[i + 1] = body
  end
)";

constexpr const char* kEnginePositions = R"(
  local positions = {}
  for i, body in ipairs(pile) do positions[2 * i - 1] = body.x positions[2 * i] = body.y end
  return positions
)";

struct EngineWorld {
  std::FILE* sink = std::fopen("/dev/null", "w");
  lua_State* L;
  EngineWorld() {
    qv::setLogStream(sink);
    L = qv::createLuaState();
    qv::setUpLuaState(L);
    qv::registerBlobApi(L);
    qv::registerPhysicsApi(L);
    qv::runBuiltinChunk(L, kEngineWorld, "bench", 0, 0);
    qv::flushCallQueue(L);
  }
  ~EngineWorld() {
    qv::deactivateAllBlobs(L);
    qv::flushCallQueue(L);
    qv::forgetActiveBlobList();
    qv::closeLuaState();
    qv::freePhysicsSpace();
    qv::clearFrameHooks();
    qv::setLogStream(nullptr);
    std::fclose(sink);
  }
  // Body i's position at 2i and 2i + 1.
  std::vector<double> positions() {
    std::vector<double> out;
    qv::runBuiltinChunk(L, kEnginePositions, "positions", 0, 1);
    if (!lua_istable(L, -1)) return out;
    for (lua_Integer i = 1; i <= 2 * kBodies; ++i) {
      lua_rawgeti(L, -1, i);
      out.push_back(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
  }
};

// The engine's contact pre-solve mixes the two shapes' friction and bounce its own way
// before any script sees the contact; the floor mixes them the same way.
cpBool mixLikeTheEngine(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  CP_ARBITER_GET_SHAPES(arbiter, a, b);
  cpArbiterSetFriction(arbiter, std::sqrt(cpShapeGetFriction(a) * cpShapeGetFriction(b)));
  cpArbiterSetRestitution(arbiter, std::max(cpShapeGetElasticity(a), cpShapeGetElasticity(b)));
  return cpTrue;
}

struct PlainWorld {
  cpSpace* space = cpSpaceNew();
  std::vector<cpBody*> bodies;
  std::vector<cpShape*> shapes;
  PlainWorld() {
    cpSpaceSetGravity(space, cpv(0, -1.0 / 6.0));
    cpSpaceSetCollisionBias(space, static_cast<double>(0.8f));
    cpSpaceAddDefaultCollisionHandler(space)->preSolveFunc = mixLikeTheEngine;
    cpBody* walls = cpSpaceAddBody(space, cpBodyNewStatic());
    bodies.push_back(walls);
    const cpVect edges[3][2] = {{{-210, 0}, {210, 0}}, {{-210, 0}, {-210, 1000}}, {{210, 0}, {210, 1000}}};
    for (const auto& edge : edges) add(cpSegmentShapeNew(walls, edge[0], edge[1], 0.5));
    for (int i = 0; i < kBodies; ++i) {
      cpBody* body = cpSpaceAddBody(space, cpBodyNew(0, 0));
      cpBodySetPosition(body, cpv(bodyX(i), bodyY(i)));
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
  std::vector<double> positions() const {
    std::vector<double> out;
    for (size_t i = 1; i < bodies.size(); ++i) {  // bodies[0] holds the walls
      const cpVect p = cpBodyGetPosition(bodies[i]);
      out.push_back(p.x);
      out.push_back(p.y);
    }
    return out;
  }
  ~PlainWorld() {
    for (cpShape* shape : shapes) {
      cpSpaceRemoveShape(space, shape);
      cpShapeFree(shape);
    }
    for (cpBody* body : bodies) {
      cpSpaceRemoveBody(space, body);
      cpBodyFree(body);
    }
    cpSpaceFree(space);
  }
};

// Empty when the engine's pile ended where the plain one did, else the first difference.
std::string pileDifference(EngineWorld& engine) {
  PlainWorld plain;
  for (int i = 0; i < steps(); ++i) cpSpaceStep(plain.space, 1.0);
  const std::vector<double> expected = plain.positions(), got = engine.positions();
  if (got.size() != expected.size()) return "the engine's pile has " + std::to_string(got.size() / 2) + " bodies";
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i])
      return "body " + std::to_string(i / 2) + (i % 2 ? " y " : " x ") + std::to_string(got[i]) + ", plain Chipmunk " +
             std::to_string(expected[i]);
  }
  return "";
}

void BM_EnginePhysicsStep(benchmark::State& state) {
  bool checked = false;
  for (auto _ : state) {
    state.PauseTiming();
    {
      EngineWorld world;
      state.ResumeTiming();
      for (int i = 0; i < steps(); ++i) qv::stepPhysics();
      state.PauseTiming();
      if (!checked) {
        checked = true;
        if (const std::string difference = pileDifference(world); !difference.empty()) {
          state.SkipWithError(difference.c_str());  // leaves the timer paused, as it must
          break;
        }
      }
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnginePhysicsStep)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

void BM_PlainChipmunkStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      PlainWorld world;
      state.ResumeTiming();
      for (int i = 0; i < steps(); ++i) cpSpaceStep(world.space, 1.0);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainChipmunkStep)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

}  // namespace
