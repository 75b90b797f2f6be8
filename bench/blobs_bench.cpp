// The script update hook's walk over 10000 active blobs, each with an Update method that
// does a little arithmetic, against a Lua loop that calls the same 10000 methods (the
// floor). The blobs have a script class as their metatable, as blobs made from a Script.
#include <benchmark/benchmark.h>

#include <cstdio>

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
  BlobWorld() {
    qv::setLogStream(sink);
    L = qv::createLuaState();
    qv::setUpLuaState(L);
    qv::registerBlobApi(L);
    qv::runBuiltinChunk(L, kSetUp, "bench", 0, 0);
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

}  // namespace
