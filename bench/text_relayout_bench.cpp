// A 400-character wrapped paragraph of Chinese (Noto Sans CJK, 24 points) given a new
// string and wrapped again every frame, a visual novel's typewriter's shape, against
// drawing it unchanged, taking turns in blocks of frames in one run of the engine on the
// software device at the highest frame rate (bench/relayout_game). `relayout_extra_ms`
// is what laying the paragraph out, rasterising and uploading it again costs a frame over
// the unchanged draw; the load average of the machine is given beside the figures.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "game_timing.h"

namespace {

double loadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void BM_RelayoutAgainstStaticText(benchmark::State& state) {
  for (auto _ : state) {
    const double loadBefore = loadAverage();
    const qvbench::GameTiming timing = qvbench::runTimedGame("relayout_game", 300);
    const char* names[] = {"relayout", "static", "empty"};
    double ms[3];
    // A phase counts once it has a timed block: in the quick run an empty block's two
    // lines can arrive in one read, timed as no time at all.
    auto timed = [&](const std::string& phase) {
      for (const auto& [name, block] : timing.phases)
        if (name.compare(0, phase.size(), phase) == 0 && block.frames > 0) return true;
      return false;
    };
    bool complete = timing.error.empty();
    for (int i = 0; i < 3; ++i) {
      ms[i] = qvbench::phaseMsPerFrame(timing, names[i]);
      complete = timed(names[i]) && complete;
    }
    if (!complete) {
      state.SkipWithError((timing.error.empty() ? "no timed phases:\n" + timing.output : timing.error).c_str());
      return;
    }
    state.counters["relayout_ms_per_frame"] = ms[0];
    state.counters["static_ms_per_frame"] = ms[1];
    state.counters["empty_frame_ms"] = ms[2];
    state.counters["relayout_extra_ms"] = ms[0] - ms[1];
    state.counters["relayout_to_static"] = ms[1] > 0 ? ms[0] / ms[1] : 0;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
  }
}
BENCHMARK(BM_RelayoutAgainstStaticText)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
