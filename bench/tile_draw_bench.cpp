// A 40 x 23 screen of 16 x 16 tiles from a map layer drawn with drawTileAt every frame
// into a 640 x 360 game image, the same cells mirrored in x, and the same tile rectangles
// drawn with drawImagePartAt from the tileset's image (the floor), all in one run of the
// engine on the software device at the highest frame rate (bench/tile_game).

#include <benchmark/benchmark.h>

#include "game_timing.h"

namespace {

void BM_TileDrawAgainstImageParts(benchmark::State& state) {
  for (auto _ : state) {
    const qvbench::GameTiming timing = qvbench::runTimedGame("tile_game");
    for (const char* phase : {"floor", "tiles", "mirrored"})
      if (!timing.error.empty() || !timing.phases.count(phase)) {
        state.SkipWithError((timing.error.empty() ? "no timed phases:\n" + timing.output : timing.error).c_str());
        return;
      }
    const double floor = timing.phases.at("floor").msPerFrame(), tiles = timing.phases.at("tiles").msPerFrame(),
                 mirrored = timing.phases.at("mirrored").msPerFrame();
    state.counters["floor_ms_per_frame"] = floor;
    state.counters["tiles_ms_per_frame"] = tiles;
    state.counters["mirrored_ms_per_frame"] = mirrored;
    state.counters["tiles_to_floor"] = floor > 0 ? tiles / floor : 0;
    state.counters["mirrored_to_floor"] = floor > 0 ? mirrored / floor : 0;
  }
}
BENCHMARK(BM_TileDrawAgainstImageParts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
