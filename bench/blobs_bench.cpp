// The script update hook's walk over 10000 active blobs, each with an Update method that
// does a little arithmetic, against a Lua loop that calls the same 10000 methods (the
// floor). The blobs have a script class as their metatable, as blobs made from a Script.
//
// OneDepthChurn: 1000, 10000 and 100000 blobs of one depth (bullets, say) activated in one
// flush and deactivated in the next, beside a few blobs of other depths. The counters give
// the processor seconds of each size (the best of a few rounds) and the ratio of each 10x step:
// about 10 for work that grows as n log n, 100 for quadratic work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "quick.h"

#include "core/log.h"
#include "script/blobs.h"
#include "script/builtin_chunk.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "script/lua_state.h"

namespace {

constexpr int kBlobs = 10000;

constexpr const char* kSetUp = R"(
  local methods = {class = "mover"}
  function methods:Update() self.x = self.x + self.vx * 0.5 self.vx = self.vx * 0.99 end
  local class = {__metatable = false, __index = methods}
  for i = 1, 10000 do activateBlob(setmetatable({x = 0, vx = i, depth = i % 7}, class)) end
)";

// Receives the active list; returns the floor's step function.
constexpr const char* kFloor = R"(
  local list = ...
  return function()
    for i = 1, #list do local b = list[i] b:Update() end
  end
)";

struct BlobWorld {
  std::FILE* sink = std::fopen("/dev/null", "w");
  lua_State* L;
  explicit BlobWorld(bool updaters = true) {
    qv::setLogStream(sink);
    L = qv::createLuaState();
    qv::setUpLuaState(L);
    qv::registerBlobApi(L);
    if (updaters) qv::runBuiltinChunk(L, kSetUp, "bench", 0, 0);
    qv::flushCallQueue(L);
  }
  ~BlobWorld() {
    qv::forgetActiveBlobList();
    qv::closeLuaState();
    qv::setLogStream(nullptr);
    std::fclose(sink);
  }
};

void BM_UpdateHookWalk(benchmark::State& state) {
  BlobWorld world;
  for (auto _ : state) qv::runActiveBlobMethod(world.L, "Update");
  state.SetItemsProcessed(state.iterations() * kBlobs);
}
BENCHMARK(BM_UpdateHookWalk)->Unit(benchmark::kMicrosecond);

void BM_LuaLoopFloor(benchmark::State& state) {
  BlobWorld world;
  qv::pushActiveBlobList(world.L);
  qv::runBuiltinChunk(world.L, kFloor, "floor", 1, 1);
  int step = lua_gettop(world.L);
  for (auto _ : state) {
    lua_pushvalue(world.L, step);
    lua_call(world.L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * kBlobs);
}
BENCHMARK(BM_LuaLoopFloor)->Unit(benchmark::kMicrosecond);

// Receives the blob count; returns the functions that request the activations and the
// deactivations of that many blobs of depth 5, in the order they were made.
constexpr const char* kChurn = R"(
  local count = ...
  local class = {__metatable = false, __index = {class = "bullet"}}
  local bullets = {}
  for i = 1, count do bullets[i] = setmetatable({depth = 5}, class) end
  for d = 1, 9 do activateBlob({depth = d}) end
  return function() for i = 1, count do activateBlob(bullets[i]) end end,
         function() for i = 1, count do deactivateBlob(bullets[i]) end end
)";

// The game thread's processor time: on a busy machine, time spent waiting for a core is
// not the engine's.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best processor time of a few rounds, or -1 when a round did not leave the list as it found it.
double churnSeconds(int count) {
  BlobWorld world(false);
  lua_pushinteger(world.L, count);
  qv::runBuiltinChunk(world.L, kChurn, "churn", 1, 2);
  qv::flushCallQueue(world.L);
  const int activate = lua_gettop(world.L) - 1, deactivate = activate + 1;
  double best = 1e300;
  for (int round = 0; round < std::max(2, 30000 / count); ++round) {
    const double start = threadSeconds();
    lua_pushvalue(world.L, activate);
    lua_call(world.L, 0, 0);
    qv::flushCallQueue(world.L);
    lua_pushvalue(world.L, deactivate);
    lua_call(world.L, 0, 0);
    qv::flushCallQueue(world.L);
    best = std::min(best, threadSeconds() - start);
  }
  qv::pushActiveBlobList(world.L);
  const size_t left = lua_rawlen(world.L, -1);
  lua_pop(world.L, 1);
  return left == 9 ? best : -1;
}

void OneDepthChurn(benchmark::State& state) {
  const int smallest = qvbench::quickOr(10, 1000);
  double seconds[3] = {};
  for (auto _ : state)
    for (int i = 0, count = smallest; i < 3; ++i, count *= 10) seconds[i] = churnSeconds(count);
  for (int i = 0, count = smallest; i < 3; ++i, count *= 10) {
    if (seconds[i] < 0) return state.SkipWithError("the churn did not leave the active list as it found it");
    state.counters["s_" + std::to_string(count)] = seconds[i];
  }
  state.counters["ratio_10x_first"] = seconds[1] / seconds[0];
  state.counters["ratio_10x_second"] = seconds[2] / seconds[1];
  std::printf("one depth, activated then deactivated: %d: %.4f s, %d: %.4f s, %d: %.4f s; 10x steps cost %.1fx and %.1fx\n",
              smallest, seconds[0], smallest * 10, seconds[1], smallest * 100, seconds[2], seconds[1] / seconds[0],
              seconds[2] / seconds[1]);
}
BENCHMARK(OneDepthChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
