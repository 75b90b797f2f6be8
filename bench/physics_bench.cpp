// 2000 dynamic bodies, circles and boxes, each owned by an active blob, falling into a pile
// in a box for 600 steps: the engine's physics step hook against the same bodies in a
// plain Chipmunk space with the same settings, stepped directly (the floor). Both are made
// in the same order and mix friction and bounce the same way, so the engine's pile must end
// exactly where the plain one does; the engine benchmark checks that on its first run.
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "physics/contacts.h"
#include "physics/lua_physics.h"
#include "physics/physics_space.h"
#include "plain_pile.h"
#include "quick.h"
#include "script/blobs.h"
#include "script/builtin_chunk.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "script/lua_state.h"

namespace {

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
    for (lua_Integer i = 1; i <= 2 * qvbench::kPileBodies; ++i) {
      lua_rawgeti(L, -1, i);
      out.push_back(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
  }
};

// The engine's contact pre-solve, before any script sees the contact; the plain pile's
// floor is three edges, as the engine's.
cpBool prepareLikeTheEngine(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  qv::prepareContact(arbiter);
  return cpTrue;
}

struct PlainWorld : qvbench::PlainPile {
  PlainWorld() : PlainPile(prepareLikeTheEngine) {
    add(cpSegmentShapeNew(walls(), cpv(-210, 0), cpv(210, 0), 0.5));
    addWalls();
    addBodies();
  }
};

// Empty when the engine's pile ended where the plain one did, else the first difference.
std::string pileDifference(EngineWorld& engine) {
  PlainWorld plain;
  plain.step();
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
      for (int i = 0; i < qvbench::pileSteps(); ++i) qv::stepPhysics();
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
      world.step();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainChipmunkStep)->Unit(benchmark::kMillisecond)->Iterations(qvbench::quickOr(1, 5));

}  // namespace
