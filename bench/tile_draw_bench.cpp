// A 40 x 23 screen of 16 x 16 tiles from a map layer drawn with drawTileAt every frame
// into a 640 x 360 game image, the same cells mirrored in x, and the same tile rectangles
// drawn with drawImagePartAt from the tileset's image (the floor), taking turns in blocks
// of frames in one run of the engine on the software device at the highest frame rate
// (bench/tile_game).

#include <benchmark/benchmark.h>

#include "game_timing.h"

namespace {

void BM_TileDrawAgainstImageParts(benchmark::State& state) {
  for (auto _ : state) {
    const qvbench::GameTiming timing = qvbench::runTimedGame("tile_game");
    const double floor = qvbench::phaseMsPerFrame(timing, "floor"), tiles = qvbench::phaseMsPerFrame(timing, "tiles"),
                 mirrored = qvbench::phaseMsPerFrame(timing, "mirrored");
    if (!timing.error.empty() || floor == 0 || tiles == 0 || mirrored == 0) {
      state.SkipWithError((timing.error.empty() ? "no timed phases:\n" + timing.output : timing.error).c_str());
      return;
    }
    state.counters["floor_ms_per_frame"] = floor;
    state.counters["tiles_ms_per_frame"] = tiles;
    state.counters["mirrored_ms_per_frame"] = mirrored;
    state.counters["tiles_to_floor"] = tiles / floor;
    state.counters["mirrored_to_floor"] = mirrored / floor;
  }
}
BENCHMARK(BM_TileDrawAgainstImageParts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
