// 2000 dynamic bodies, circles and boxes, each owned by an active blob, falling into a pile
// in a box for 600 steps: the engine's physics step hook against the same bodies in a
// plain Chipmunk space with the same settings, stepped directly (the floor).
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <cstdio>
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
constexpr int kSteps = 600;
constexpr int kColumns = 40;

// Body i: column i % 40, row i / 40, 10 px apart; even ones circles of radius 4, odd ones
// 8 x 8 boxes; the box is 420 wide with walls 1000 high.
double bodyX(int i) { return -195.0 + 10.0 * (i % kColumns); }
double bodyY(int i) { return 20.0 + 10.0 * (i / kColumns); }

constexpr const char* kEngineWorld = R"(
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
  end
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
};

struct PlainWorld {
  cpSpace* space = cpSpaceNew();
  std::vector<cpBody*> bodies;
  std::vector<cpShape*> shapes;
  PlainWorld() {
    cpSpaceSetGravity(space, cpv(0, -1.0 / 6.0));
    cpSpaceSetCollisionBias(space, static_cast<double>(0.8f));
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

void BM_EnginePhysicsStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      EngineWorld world;
      state.ResumeTiming();
      for (int i = 0; i < kSteps; ++i) qv::stepPhysics();
      state.PauseTiming();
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
      for (int i = 0; i < kSteps; ++i) cpSpaceStep(world.space, 1.0);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainChipmunkStep)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

}  // namespace
