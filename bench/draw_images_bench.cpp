// 10000 drawing calls per frame into a 640 x 360 canvas, 300 frames as fast as they go,
// for each of drawImageAt (one 16 x 16 image), drawImagePartAt, drawRectangle and
// drawCircleAt (16 x 16 shapes), against the floor: a minimal Vulkan program of its own
// (bench/floor/floor_program.h) drawing the same quads into the same kind of target with
// one draw call per quad. Both live in this one process on the software device and run in
// turn, ten blocks of 30 frames each, so that whatever else loads the machine weighs on
// both alike; the figures are milliseconds per frame, and the engine's ratio to the floor
// is the median of the blocks' ratios (over_floor_total: of the sums). For the two image
// calls a second floor runs in the same turns: the same program with the state every draw
// of the engine's texture material has (blending, two vertex buffers, a matrix block whose
// dynamic offset moves every draw) and with the engine's submission order (a frame starts
// on the device only once the one before it has finished), which the least floor leaves
// out; the engine's ratio to it is over_same_work_floor. A second run makes
// the same calls with no material on the stack (nothing is recorded), which shows the share
// of the Lua calls themselves. The game thread's CPU time per draw is reported beside the
// frame times: it stays put when the software rasteriser's threads are starved.

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_vulkan.h>
#include <lua.hpp>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "floor_program.h"
#include "quick.h"
#include "xvfb.h"
#include "graphics/canvas.h"
#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "graphics/lua_graphics.h"
#include "graphics/lua_primitives.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "script/lua_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQuads = 10000;
// A quick run: two rounds of two frames.
const int kFrames = qvbench::quickOr(4, 300);

// The display and the environment both programs run in.
struct Display {
  qvbench::Xvfb xvfb;
  fs::path runtime;
  Display() {
    runtime = fs::temp_directory_path() / ("qv-draw-bench-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", xvfb.display.c_str(), 1);
  }
  ~Display() { fs::remove_all(runtime); }
};

// Quad positions inside the target, the same for both programs.
std::vector<float> positions() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(0, 624), y(0, 344);
  std::vector<float> out;
  for (int i = 0; i < kQuads; ++i) out.push_back(std::floor(x(random))), out.push_back(std::floor(y(random)));
  return out;
}

Display& display() {
  static Display shared;
  return shared;
}

// The engine in this process: the renderer on a hidden window, the built-in materials from
// "c2.qva", the image kind with one 16 x 16 picture, and a Lua state with the graphics API.
class Engine {
 public:
  Engine() {
    display();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
    window_ = SDL_CreateWindow("draw bench", 0, 0, 640, 360, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    if (!window_) throw std::runtime_error(SDL_GetError());
    const std::string error = qv::initGraphicsDevice("", "drawbench", window_, 640, 360);
    if (!error.empty()) throw std::runtime_error(error);
    folder_ = fs::temp_directory_path() / ("qv-draw-bench-files-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 256; ++i) pixels.insert(pixels.end(), {uint8_t(i), uint8_t(255 - i), 128, 255});
    std::vector<qv::ArchiveFile> files{{std::stoull(qv::hashResourceKey(qv::imageKeyText("sprite", {}))),
                                        qv::encodeImageFile(pixels.data(), 16, 16), "sprite"}};
    std::string archive, why;
    if (!qv::buildArchive(std::move(files), archive, why)) throw std::runtime_error(why);
    std::ofstream(folder_ / "sprite.qva", std::ios::binary) << archive;
    qv::mountGameSource(std::string(QV_GAMES_DIR) + "/c2.qva");
    qv::mountGameSource((folder_ / "sprite.qva").string());
    qv::registerShaderKinds();
    qv::registerMaterialKind();
    qv::registerImageKind();
    qv::registerBuiltinMaterials();
    qv::startResourceLoaders(2);
    L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerGraphicsApi(L);
    qv::registerPrimitivesApi(L);
    qv::registerResourceGlobals(L);
    qv::pushResourceHandle(L, qv::findOrCreateResource("Image", "sprite"));
    lua_setglobal(L, "sprite");
    qv::pushResourceHandle(L, qv::findOrCreateResource("Material", "*Texture2D"));
    lua_setglobal(L, "material");
    qv::pushResourceHandle(L, qv::findOrCreateResource("Material", "*Solid2D"));
    lua_setglobal(L, "solid");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!qv::resourceSystemIdle() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<float> quads = positions();
    lua_createtable(L, kQuads * 2, 0);
    for (int i = 0; i < kQuads * 2; ++i) {
      lua_pushnumber(L, quads[size_t(i)]);
      lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "quads");
    // One loop per drawing call measured, each drawing a 16 x 16 shape at every position.
    run(R"(
      target = makeCanvas(640, 360)
      local n = 2 * 10000
      draws = {
        [0] = {material, function(q) local d, s = drawImageAt, sprite for i = 1, n, 2 do d(s, q[i], q[i + 1]) end end},
        {material, function(q) local d, s = drawImagePartAt, sprite
          for i = 1, n, 2 do d(s, 0, 0, 16, 16, q[i], q[i + 1]) end end},
        {solid, function(q) local d = drawRectangle for i = 1, n, 2 do d(q[i], q[i + 1], 16, 16) end end},
        {solid, function(q) local d = drawCircleAt for i = 1, n, 2 do d(8, q[i] + 8, q[i + 1] + 8) end end},
      }
      function frame(withMaterial, kind)
        local draw = draws[kind]
        pushCanvas(target)
        if withMaterial then pushMaterial(draw[1]) end
        draw[2](quads)
        popCanvas()
      end
    )");
  }
  ~Engine() {
    qv::closeCanvasStack();
    qv::closeLuaState();
    qv::finishPendingWork();
    qv::stopResourceSystem();
    qv::unmountGameSources();
    qv::shutdownGraphics();
    SDL_DestroyWindow(window_);
    fs::remove_all(folder_);
  }
  void run(const char* code) {
    if (luaL_dostring(L, code) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
  }
  // kind: 0 drawImageAt, 1 drawImagePartAt, 2 drawRectangle, 3 drawCircleAt.
  void frame(bool withMaterial, int kind = 0) {
    lua_getglobal(L, "frame");
    lua_pushboolean(L, withMaterial);
    lua_pushinteger(L, kind);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
  }
  lua_State* L = nullptr;

 private:
  SDL_Window* window_ = nullptr;
  fs::path folder_;
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Wall seconds of `work`; `cpu` gains the CPU seconds this thread spent in it (the game
// thread's own cost, which stays put when the rasteriser's threads are starved).
double secondsOf(const std::function<void()>& work, double& cpu) {
  const double cpuStart = threadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu += threadCpuSeconds() - cpuStart;
  return wall;
}

// state.range(0) names the drawing call (Engine::frame's kind).
void BM_DrawCallsOverFloor(benchmark::State& state) {
  const int kind = int(state.range(0));
  display();
  // The floor first: the engine then loads the global entry points for its own device.
  floorbench::FloorProgram floor;
  // Only the image calls draw through the texture material.
  const bool textured = kind <= 1;
  std::optional<floorbench::FloorProgram> sameWork;
  if (textured) sameWork.emplace(floorbench::FloorWork::kTextureMaterialState);
  Engine engine;
  const std::vector<float> quads = positions();
  const int kRounds = qvbench::quickOr(2, 10), kBlock = kFrames / kRounds;
  auto floorBlock = [&] {
    for (int frame = 0; frame < kBlock; ++frame) floor.frame(quads);
    floor.finish();
  };
  auto sameWorkBlock = [&] {
    for (int frame = 0; frame < kBlock; ++frame) sameWork->frame(quads);
    sameWork->finish();
  };
  auto engineBlock = [&] {
    for (int frame = 0; frame < kBlock; ++frame) engine.frame(true, kind);
    qv::finishPendingWork();
  };
  // Warm-up: pipelines, rings and pools reach their frame's size.
  floorBlock();
  if (textured) sameWorkBlock();
  engineBlock();
  auto median = [&](std::vector<double>& ratios) {
    std::sort(ratios.begin(), ratios.end());
    return (ratios[kRounds / 2 - 1] + ratios[kRounds / 2]) / 2;
  };
  for (auto _ : state) {
    std::vector<double> ratios, sameWorkRatios;
    double floorSeconds = 0, engineSeconds = 0, floorCpu = 0, engineCpu = 0;
    double sameWorkSeconds = 0, sameWorkCpu = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double f = secondsOf(floorBlock, floorCpu);
      const double s = textured ? secondsOf(sameWorkBlock, sameWorkCpu) : 0;
      const double e = secondsOf(engineBlock, engineCpu);
      floorSeconds += f;
      sameWorkSeconds += s;
      engineSeconds += e;
      ratios.push_back(e / f);
      if (textured) sameWorkRatios.push_back(e / s);
    }
    state.counters["floor_ms_per_frame"] = floorSeconds * 1000 / kFrames;
    state.counters["engine_ms_per_frame"] = engineSeconds * 1000 / kFrames;
    state.counters["over_floor"] = median(ratios);
    state.counters["over_floor_total"] = engineSeconds / floorSeconds;
    const double draws = double(kFrames) * kQuads;
    state.counters["engine_cpu_us_per_draw"] = engineCpu * 1e6 / draws;
    state.counters["floor_cpu_us_per_draw"] = floorCpu * 1e6 / draws;
    if (textured) {
      state.counters["same_work_floor_ms_per_frame"] = sameWorkSeconds * 1000 / kFrames;
      state.counters["over_same_work_floor"] = median(sameWorkRatios);
      state.counters["same_work_floor_cpu_us_per_draw"] = sameWorkCpu * 1e6 / draws;
    }
  }
}

void BM_EngineDrawImageAtWithoutMaterial(benchmark::State& state) {
  Engine engine;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < kFrames; ++frame) engine.frame(false);
    qv::finishPendingWork();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["ms_per_frame"] = ms / kFrames;
  }
}

BENCHMARK(BM_DrawCallsOverFloor)
    ->ArgName("call")
    ->Arg(0)  // drawImageAt
    ->Arg(1)  // drawImagePartAt
    ->Arg(2)  // drawRectangle
    ->Arg(3)  // drawCircleAt
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_EngineDrawImageAtWithoutMaterial)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
