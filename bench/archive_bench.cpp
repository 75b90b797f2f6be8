// Mounting an archive of 65535 entries, and 100000 openGameFile look-ups spread over it,
// against the same look-ups in a plain std::map of the keys (the floor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "resources/archive_writer.h"
#include "resources/game_sources.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t entryCount = 65535;
constexpr int lookupCount = 100000;

struct Fixture {
  std::vector<uint64_t> keys;
  std::vector<std::string> names;  // the look-ups, in their random order
  std::string path;

  Fixture() {
    std::mt19937_64 random(51);
    std::vector<qv::ArchiveFile> files;
    for (uint32_t i = 0; i < entryCount; ++i) {
      uint64_t key = random() | 1ull << 63;  // keys as CRC-64 gives them: spread, 20 digits
      keys.push_back(key);
      files.push_back({key, std::string(16 + i % 48, char(i)), ""});
    }
    std::string archive, error;
    if (!qv::buildArchive(files, archive, error)) std::abort();
    path = (fs::temp_directory_path() / ("qv-archive-bench-" + std::to_string(getpid()) + ".qva")).string();
    std::ofstream(path, std::ios::binary).write(archive.data(), std::streamsize(archive.size()));
    for (int i = 0; i < lookupCount; ++i) names.push_back(std::to_string(keys[random() % entryCount]));
  }
  ~Fixture() { fs::remove(path); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_MountArchive65535(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!qv::mountGameSource(f.path)) state.SkipWithError("mount failed");
    qv::unmountGameSources();
  }
}
BENCHMARK(BM_MountArchive65535)->Unit(benchmark::kMillisecond);

// 100000 look-ups through the game sources: parse the name, find the key, open the
// entry on its own file handle, close it.
void BM_OpenGameFile100000(benchmark::State& state) {
  Fixture& f = fixture();
  qv::mountGameSource(f.path);
  for (auto _ : state) {
    for (const std::string& name : f.names) {
      qv::Stream* stream = qv::openGameFile(name);
      benchmark::DoNotOptimize(stream);
      qv::closeStream(stream);
    }
  }
  qv::unmountGameSources();
}
BENCHMARK(BM_OpenGameFile100000)->Unit(benchmark::kMillisecond);

// The floor: the same 100000 names parsed and found in a std::map of the keys.
void BM_StdMapFloor100000(benchmark::State& state) {
  Fixture& f = fixture();
  std::map<uint64_t, uint64_t> map;
  for (uint64_t key : f.keys) map[key] = key;
  for (auto _ : state) {
    for (const std::string& name : f.names) {
      uint64_t key = std::stoull(name);
      auto found = map.find(key);
      benchmark::DoNotOptimize(found);
    }
  }
}
BENCHMARK(BM_StdMapFloor100000)->Unit(benchmark::kMillisecond);

}  // namespace
