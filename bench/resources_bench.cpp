// The resource loader: 2000 small Script resources read from a packed archive until
// areResourcesReady, with 1 loader thread and with 8; and the cost of taking and
// releasing one reference against an atomic increment and decrement.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "resources/archive_format.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "resources/script_file.h"
#include "resources/script_kind.h"
#include "script/lua_state.h"
#include "quick.h"

namespace {

constexpr int scriptCount = 2000;

std::string scriptName(int i) { return "scripts/s" + std::to_string(i); }

// A small script as games write them: a few methods and a table of settings.
std::string scriptSource(int i) {
  return "local speed <const> = " + std::to_string(i % 17 + 1) +
         "\nSelf.settings = {hp = 10, armour = 2, name = 'enemy" + std::to_string(i) +
         "'}\nfunction Self:Update() self.x = (self.x or 0) + speed end\n"
         "function Self:Draw() end\nfunction Self:Hit(n) self.settings.hp = self.settings.hp - n end\n";
}

// The archive, packed once per process in a folder of its own.
struct ScriptArchive {
  std::filesystem::path folder;
  std::filesystem::path path;

  ScriptArchive() {
    std::mt19937_64 random(std::random_device{}());
    folder = std::filesystem::temp_directory_path() / ("qvbench-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    path = folder / "scripts.qva";
    std::vector<qv::ArchiveFile> files;
    for (int i = 0; i < scriptCount; ++i) {
      auto* writer = new qv::MemoryWriter;
      qv::BinaryStream out(writer);
      qv::writeScriptFile(out, {}, scriptSource(i));
      std::string key = qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + scriptName(i));
      files.push_back({std::stoull(key), writer->text(), scriptName(i)});
    }
    std::string bytes, error;
    if (!qv::buildArchive(std::move(files), bytes, error)) std::abort();
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~ScriptArchive() { std::filesystem::remove_all(folder); }
};

// The packed files again, in memory: the same Script loads without the game sources, to
// show the loader threads apart from the file layer.
struct ScriptFilesInMemory {
  std::vector<std::string> files;
  ScriptFilesInMemory() {
    for (int i = 0; i < scriptCount; ++i) {
      auto* writer = new qv::MemoryWriter;
      qv::BinaryStream out(writer);
      qv::writeScriptFile(out, {}, scriptSource(i));
      files.push_back(writer->text());
    }
  }
};

void* readScriptFromMemory(qv::Resource* record) {
  static ScriptFilesInMemory memory;
  const std::string& bytes = memory.files[std::stoul(record->canonicalName.substr(9))];
  auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return qv::readScript(qv::openMemoryStream(data, bytes.size(), false), record);
}

// `finished`: the chunks run on the game thread as Script classes; otherwise the loads
// end on the loader threads (decompressed, linked, compiled) and the game thread only
// waits, which shows the loader threads on their own.
void registerScriptKindInMemory(bool finished) {
  qv::registerFinishingResourceKind(
      "Script", qv::scriptFileName,
      [](const std::string&, qv::Resource* record) { return readScriptFromMemory(record); },
      finished ? qv::ResourceFinisher(qv::activateScriptClass) : nullptr, qv::releaseScript);
}

enum class ScriptSource { Archive, Memory, MemoryUnfinished };

void loadAllScripts(benchmark::State& state, ScriptSource source) {
  const bool fromArchive = source == ScriptSource::Archive;
  static ScriptArchive archive;
  const int threads = static_cast<int>(state.range(0));
  std::FILE* sink = std::fopen("/dev/null", "w");
  qv::setLogStream(sink);
  if (fromArchive) qv::mountGameSource(archive.path.string());
  lua_State* L = qv::createLuaState();
  qv::setUpLuaState(L, qv::resourceHandleNatives());

  std::chrono::steady_clock::duration finishing{};  // the game thread's share: the chunks run
  for (auto _ : state) {
    state.PauseTiming();
    if (fromArchive)
      qv::registerScriptKind();
    else
      registerScriptKindInMemory(source == ScriptSource::Memory);
    qv::startResourceLoaders(threads);
    std::vector<qv::Resource*> records;
    for (int i = 0; i < scriptCount; ++i) records.push_back(qv::findOrCreateResource("Script", scriptName(i)));
    state.ResumeTiming();

    // The game thread's side: references, then the completion step until all is ready.
    for (qv::Resource* record : records) qv::takeResourceReference(record);
    // Between rounds the game thread waits a moment rather than spin on the queues'
    // locks, which the loader threads need.
    for (;;) {
      auto started = std::chrono::steady_clock::now();
      qv::finishLoadedResources();
      finishing += std::chrono::steady_clock::now() - started;
      if (qv::resourceSystemIdle()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    state.PauseTiming();
    for (qv::Resource* record : records) {
      std::lock_guard lock(record->mutex);
      if (record->loadedData == nullptr) state.SkipWithError("a script did not load");
    }
    qv::stopResourceSystem();
    state.ResumeTiming();
  }
  state.counters["finish_ms"] =
      std::chrono::duration<double, std::milli>(finishing).count() / double(state.iterations());
  state.counters["scripts/s"] =
      benchmark::Counter(double(scriptCount), benchmark::Counter::kIsIterationInvariantRate);

  qv::closeLuaState();
  qv::unmountGameSources();
  qv::setLogStream(nullptr);
  std::fclose(sink);
}

void BM_LoadScriptsFromArchive(benchmark::State& state) { loadAllScripts(state, ScriptSource::Archive); }
BENCHMARK(BM_LoadScriptsFromArchive)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qvbench::quickOr(1, 10));

void BM_LoadScriptsFromMemory(benchmark::State& state) { loadAllScripts(state, ScriptSource::Memory); }
BENCHMARK(BM_LoadScriptsFromMemory)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qvbench::quickOr(1, 10));

void BM_LoadScriptsFromMemoryOnLoadersOnly(benchmark::State& state) {
  loadAllScripts(state, ScriptSource::MemoryUnfinished);
}
BENCHMARK(BM_LoadScriptsFromMemoryOnLoadersOnly)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qvbench::quickOr(1, 10));

// One reference taken and released on a record that stays loaded (the game thread's
// handle traffic), against the bare atomic work it stands for.
void BM_TakeAndReleaseReference(benchmark::State& state) {
  qv::startResourceLoaders(1);
  qv::Resource* record = qv::findOrCreateResource("Bench", "held");
  qv::takeResourceReference(record);  // the record stays needed throughout
  for (auto _ : state) {
    qv::takeResourceReference(record);
    qv::releaseResourceReference(record);
  }
  qv::releaseResourceReference(record);
  qv::stopResourceSystem();
}
BENCHMARK(BM_TakeAndReleaseReference);

void BM_AtomicIncrementAndDecrement(benchmark::State& state) {
  std::atomic<uint64_t> count{1};
  for (auto _ : state) {
    count.fetch_add(1, std::memory_order_acq_rel);
    count.fetch_sub(1, std::memory_order_acq_rel);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_AtomicIncrementAndDecrement);

}  // namespace
