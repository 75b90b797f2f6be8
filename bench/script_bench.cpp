// The Lua host's overheads against their floors, in one run:
// - a class property read and write through the class metatable, against a plain table
//   field and against the least any native-backed property can cost (one Lua function
//   call per access, calling the same native getter and setter);
// - a flush of 100000 queued calls, against calling the same function from a Lua loop;
// - queueing them, against Lua building the same entries.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/log.h"
#include "script/call_queue.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/lua_state.h"

namespace {

constexpr int kAccesses = 100000;
constexpr int kQueuedCalls = 100000;

struct Counter {
  double value = 0;
};
Counter counter;

int getValue(lua_State* L) {
  lua_pushnumber(L, static_cast<Counter*>(static_cast<qv::ObjectHandle*>(lua_touserdata(L, 1))->pointer)->value);
  return 1;
}
int setValue(lua_State* L) {
  static_cast<Counter*>(static_cast<qv::ObjectHandle*>(lua_touserdata(L, 1))->pointer)->value =
      lua_tonumber(L, 2);
  return 0;
}
int makeCounter(lua_State* L) {
  qv::newHandle(L, "Counter", &counter);
  qv::newClassInstance(L, "Counter", 0);
  return 1;
}

// A set-up engine state with the Counter class, the log sent nowhere.
class BenchState {
 public:
  BenchState() : sink_(std::fopen("/dev/null", "w")) {
    qv::setLogStream(sink_);
    L = qv::createLuaState();
    qv::setUpLuaState(L);
    qv::ClassDescriptor descriptor;
    descriptor.name = "Counter";
    qv::addClassProperty(descriptor, "value", getValue, setValue);
    qv::buildClassMetatable(descriptor, L);
    lua_register(L, "makeCounter", makeCounter);
    lua_register(L, "getValue", getValue);
    lua_register(L, "setValue", setValue);
  }
  ~BenchState() {
    qv::closeLuaState();
    qv::setLogStream(nullptr);
    std::fclose(sink_);
  }
  // Loads `code` once as a function, for the timed loop to call.
  void load(const char* code) {
    if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) std::abort();
  }
  void call() {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) std::abort();
  }
  lua_State* L;

 private:
  std::FILE* sink_;
};

void accessLoop(benchmark::State& state, const char* code) {
  BenchState lua;
  lua.load(code);
  for (auto _ : state) lua.call();
  state.SetItemsProcessed(state.iterations() * kAccesses);
}

void BM_PlainFieldReadWrite(benchmark::State& state) {
  accessLoop(state,
             "local t = {value = 0} return function() for i = 1, 100000 do t.value = t.value + 1 end end");
}
BENCHMARK(BM_PlainFieldReadWrite)->Unit(benchmark::kMicrosecond);

// The floor of a native-backed property: one Lua function call per access.
void BM_OneLuaCallPerAccess(benchmark::State& state) {
  accessLoop(state,
             "local M = {} local V = makeCounter().V_\n"
             "M.__index = function(t, k) return getValue(V) end\n"
             "M.__newindex = function(t, k, v) setValue(V, v) end\n"
             "local t = setmetatable({}, M)\n"
             "return function() for i = 1, 100000 do t.value = t.value + 1 end end");
}
BENCHMARK(BM_OneLuaCallPerAccess)->Unit(benchmark::kMicrosecond);

void BM_ClassPropertyReadWrite(benchmark::State& state) {
  accessLoop(state,
             "local p = makeCounter() return function() for i = 1, 100000 do p.value = p.value + 1 end end");
}
BENCHMARK(BM_ClassPropertyReadWrite)->Unit(benchmark::kMicrosecond);

void BM_LuaLoopCalls(benchmark::State& state) {
  BenchState lua;
  lua.load("sum = 0 local function f(x) sum = sum + x end\n"
           "return function() for i = 1, 100000 do f(i) end end");
  for (auto _ : state) lua.call();
  state.SetItemsProcessed(state.iterations() * kQueuedCalls);
}
BENCHMARK(BM_LuaLoopCalls)->Unit(benchmark::kMicrosecond);

// A function that queues kQueuedCalls scene calls of one Lua function.
constexpr const char* kQueueCallsChunk =
    "sum = 0 local function f(x) sum = sum + x end\n"
    "return function() for i = 1, 100000 do addSceneCall(f, i) end end";

void BM_FlushQueuedCalls(benchmark::State& state) {
  BenchState lua;
  lua.load(kQueueCallsChunk);
  for (auto _ : state) {
    state.PauseTiming();
    lua.call();
    state.ResumeTiming();
    qv::flushCallQueue(lua.L);
  }
  state.SetItemsProcessed(state.iterations() * kQueuedCalls);
}
BENCHMARK(BM_FlushQueuedCalls)->Unit(benchmark::kMicrosecond);

void BM_QueueAndFlushCalls(benchmark::State& state) {
  BenchState lua;
  lua.load(kQueueCallsChunk);
  for (auto _ : state) {
    lua.call();
    qv::flushCallQueue(lua.L);
  }
  state.SetItemsProcessed(state.iterations() * kQueuedCalls);
}
BENCHMARK(BM_QueueAndFlushCalls)->Unit(benchmark::kMicrosecond);

// Queueing alone, against Lua building the same entry tables itself: both are dominated
// by one table allocation per call.
void BM_QueueCallsOnly(benchmark::State& state) {
  BenchState lua;
  lua.load(kQueueCallsChunk);
  for (auto _ : state) {
    lua.call();
    state.PauseTiming();
    qv::flushCallQueue(lua.L);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kQueuedCalls);
}
BENCHMARK(BM_QueueCallsOnly)->Unit(benchmark::kMicrosecond);

void BM_LuaBuildsEntries(benchmark::State& state) {
  BenchState lua;
  lua.load("local f = function() end local list = {}\n"
           "return function() list = {} for i = 1, 100000 do tInsert(list, {f, i, n = 1}) end end");
  for (auto _ : state) lua.call();
  state.SetItemsProcessed(state.iterations() * kQueuedCalls);
}
BENCHMARK(BM_LuaBuildsEntries)->Unit(benchmark::kMicrosecond);

}  // namespace
