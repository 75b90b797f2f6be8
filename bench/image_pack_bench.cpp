// Encoding big pictures as qvpack packs them: a 4096 x 4096 sprite atlas (soft-edged
// discs on transparency) and a 4096 x 4096 picture of noise, each with the smallest
// encoding the format allows and with "lz4" false (the one encoding its size count picks,
// the floor). The smallest-encoding case reports `vs_lz4_false`, its time over the floor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "quick.h"
#include "graphics/image_file.h"

namespace {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

uint32_t side() { return qvbench::quickOr<uint32_t>(256, 4096); }

// Discs of 28 pixels' radius in 64-pixel cells, each of its own hue and shaded from its
// centre, with an edge one pixel soft, premultiplied, on transparent pixels.
const Picture& atlas() {
  static const Picture picture = [] {
    Picture p;
    p.width = p.height = side();
    p.bgra.assign(size_t(p.width) * p.height * 4, 0);
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint32_t cell = (y / 64) * (p.width / 64) + x / 64;
        const double dx = double(x % 64) - 31.5, dy = double(y % 64) - 31.5;
        const double distance = std::sqrt(dx * dx + dy * dy);
        const double alpha = std::clamp(28.5 - distance, 0.0, 1.0);
        if (alpha == 0) continue;
        const double shade = 1 - distance / 40;
        uint8_t* px = &p.bgra[(size_t(y) * p.width + x) * 4];
        const uint32_t hue = cell * 2654435761u;
        for (unsigned c = 0; c < 3; ++c) px[c] = uint8_t(((hue >> (8 * c)) & 0xFF) * shade * alpha);
        px[3] = uint8_t(255 * alpha);
      }
    return p;
  }();
  return picture;
}

// Every pixel an opaque colour of its own, at random.
const Picture& noise() {
  static const Picture picture = [] {
    Picture p;
    p.width = p.height = side();
    p.bgra.resize(size_t(p.width) * p.height * 4);
    std::mt19937 random(66);
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
      const uint32_t value = random();
      p.bgra[i] = uint8_t(value), p.bgra[i + 1] = uint8_t(value >> 8), p.bgra[i + 2] = uint8_t(value >> 16);
      p.bgra[i + 3] = 255;
    }
    return p;
  }();
  return picture;
}

double secondsToEncode(const Picture& p, const qv::ImageEncoding& encoding) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(qv::encodeImageFile(p.bgra.data(), p.width, p.height, encoding));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void pack(benchmark::State& state, const Picture& (*picture)(), bool smallest) {
  const Picture& p = picture();
  qv::ImageEncoding encoding;
  if (!smallest) encoding.lz4 = 0;
  size_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string file = qv::encodeImageFile(p.bgra.data(), p.width, p.height, encoding);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (file.empty()) state.SkipWithError("the picture did not encode");
    bytes = file.size();
  }
  state.counters["bytes"] = double(bytes);
  if (smallest && state.iterations() > 0) {
    qv::ImageEncoding floor;
    floor.lz4 = 0;
    state.counters["vs_lz4_false"] = seconds / double(state.iterations()) / secondsToEncode(p, floor);
  }
}

void BM_PackAtlas(benchmark::State& state) { pack(state, atlas, true); }
void BM_PackAtlasWithoutLz4(benchmark::State& state) { pack(state, atlas, false); }
void BM_PackNoise(benchmark::State& state) { pack(state, noise, true); }
void BM_PackNoiseWithoutLz4(benchmark::State& state) { pack(state, noise, false); }

BENCHMARK(BM_PackAtlas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackAtlasWithoutLz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackNoiseWithoutLz4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
