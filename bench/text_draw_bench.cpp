// 200 Text objects of 40 glyphs each drawn per frame into a 640 x 360 game image, 20 of
// their strings changed every frame, against drawing the same 8000 glyph quads from one
// image with drawImagePartAt (the floor), taking turns in blocks of frames in one run of
// the engine on the software device at the highest frame rate (bench/text_game). The
// texts are drawn twice: in DejaVu Sans (each Text one baked quad, 20 rasterised and
// uploaded again per frame) and in a bitmap font whose glyphs are the floor's quads (one
// quad per glyph); the DejaVu Sans texts drawn once more with no string changed show
// what the rebakes cost, and a frame of nothing what every frame costs before its draws.

#include <benchmark/benchmark.h>

#include "game_timing.h"

namespace {

void BM_TextDrawAgainstGlyphQuads(benchmark::State& state) {
  for (auto _ : state) {
    const qvbench::GameTiming timing = qvbench::runTimedGame("text_game", 300);
    const char* names[] = {"text", "steady", "bitmap", "floor", "empty"};
    double ms[5];
    bool complete = timing.error.empty();
    for (int i = 0; i < 5; ++i) complete = (ms[i] = qvbench::phaseMsPerFrame(timing, names[i])) > 0 && complete;
    if (!complete) {
      state.SkipWithError((timing.error.empty() ? "no timed phases:\n" + timing.output : timing.error).c_str());
      return;
    }
    const double text = ms[0], steady = ms[1], bitmap = ms[2], floor = ms[3];
    state.counters["freetype_ms_per_frame"] = text;
    state.counters["freetype_unchanged_ms_per_frame"] = steady;
    state.counters["bitmap_ms_per_frame"] = bitmap;
    state.counters["floor_ms_per_frame"] = floor;
    state.counters["empty_frame_ms"] = ms[4];
    state.counters["freetype_to_floor"] = text / floor;
    state.counters["bitmap_to_floor"] = bitmap / floor;
  }
}
BENCHMARK(BM_TextDrawAgainstGlyphQuads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
