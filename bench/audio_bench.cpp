// The audio system's own work while all 128 voices play for 10 seconds of audio on
// OpenAL's null backend: 32 voices streaming (4 clips of 12 s) and 96 playing clips decoded
// whole at load (8 clips of 10 s), all looping. Its CPU time (the streaming thread, the
// update hook every 16 ms and the whole decodes at load) is set against decoding the same
// sound with opusfile alone: the 8 clips once and 32 streams of 10 s.
//
// The streaming voices keep about 2.7 s decoded ahead of what has played, so in 10 s of
// audio they decode more than 10 s. `ratio` compares against the floor decoding exactly as
// much as the streams did (10 s plus what each still had queued unplayed at the end);
// `ratio_played` against the floor decoding only the 10 s that were heard.
//
// Counters: engine_cpu_s, floor_cpu_s, ratio, ratio_played, ahead_s (the mean unplayed
// queue of a streaming voice at the end) and process_cpu_per_audio_s (everything the
// process spent, OpenAL's mixer included, per second of audio).
#include <benchmark/benchmark.h>

#include <opusfile.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/al_entry_points.h"
#include "audio/audio_clip.h"
#include "audio/lua_audio.h"
#include "audio/voices.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "resources/archive_format.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "script/lua_state.h"
#include "quick.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

constexpr int streamedClips = 4, wholeClips = 8;
// A quick run plays 3 s: still past the first refills of the streaming voices.
const double audioSeconds = qvbench::quickOr(3.0, 10.0);

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string tone(double seconds, double frequency) {
  const size_t frames = size_t(seconds * 48000);
  std::string pcm(frames * 4, '\0');
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const double v = 0.4 * std::sin(2 * M_PI * frequency * (1 + 0.01 * c) * double(i) / 48000.0) +
                       0.1 * std::sin(2 * M_PI * frequency * 3.01 * double(i) / 48000.0);
      const int16_t s = int16_t(std::lround(v * 32767));
      pcm[(i * 2 + size_t(c)) * 2] = char(s & 0xFF);
      pcm[(i * 2 + size_t(c)) * 2 + 1] = char((s >> 8) & 0xFF);
    }
  }
  return pcm;
}

bool encode(const fs::path& pcm, const fs::path& out) {
  std::vector<std::string> args = {"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "2",
                                   pcm.string(), out.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string clipName(bool streamed, int i) { return (streamed ? "s" : "w") + std::to_string(i); }

// The clips, encoded once per process into a folder named by their file keys.
struct ClipFolder {
  fs::path folder;
  bool ready = true;
  ClipFolder() {
    folder = fs::temp_directory_path() / ("qvbench-audio-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    for (int streamed = 0; streamed < 2; ++streamed) {
      const int count = streamed ? streamedClips : wholeClips;
      for (int i = 0; i < count; ++i) {
        const fs::path pcm = folder / "tone.pcm";
        std::ofstream(pcm, std::ios::binary) << tone(streamed ? 12.0 : 10.0, 220.0 + 55.0 * i + 20.0 * streamed);
        const std::string key = qv::hashResourceKey(std::string(qv::audioKeyPrefix) + clipName(streamed, i));
        ready = ready && encode(pcm, folder / key);
        fs::remove(pcm);
      }
    }
  }
  ~ClipFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path file(bool streamed, int i) const {
    return folder / qv::hashResourceKey(std::string(qv::audioKeyPrefix) + clipName(streamed, i));
  }
};

const ClipFolder& clips() {
  static ClipFolder folder;
  return folder;
}

// opusfile alone: the floor of what any engine must spend to turn these files into PCM.
double floorCpuSeconds(const ClipFolder& folder, double streamSeconds) {
  std::vector<opus_int16> pcm(1 << 16);
  const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  auto decode = [&](const fs::path& path, double seconds) {
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (!file) return;
    int64_t frames = int64_t(seconds * 48000);
    while (frames > 0) {
      const int got = op_read_stereo(file, pcm.data(), int(pcm.size()));
      if (got <= 0) {
        op_raw_seek(file, 0);  // a looping play starts again
        continue;
      }
      frames -= got;
    }
    op_free(file);
  };
  for (int i = 0; i < wholeClips; ++i) decode(folder.file(false, i), 10.0);
  for (int v = 0; v < 32; ++v) decode(folder.file(true, v % streamedClips), streamSeconds);
  return cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

void AllVoicesPlaying(benchmark::State& state) {
  const ClipFolder& folder = clips();
  if (!folder.ready) {
    state.SkipWithError("opusenc is needed to make the clips");
    return;
  }
  setenv("ALSOFT_DRIVERS", "null", 1);
  std::FILE* quiet = std::fopen("/dev/null", "w");
  qv::setLogStream(quiet);
  for (auto _ : state) {
    qv::clearFrameHooks();
    qv::mountGameSource(folder.folder.string());
    qv::registerAudioKind();
    lua_State* L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerAudioApi(L);
    if (!qv::fetchEfxEntryPoints() || !qv::initAudioDevice()) {
      state.SkipWithError("no audio device");
      break;
    }
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    qv::startResourceLoaders(2);
    // Load: every clip referenced from Lua, the whole ones decoded by the loaders.
    std::string script = "clips = {}\n";
    for (int i = 0; i < streamedClips; ++i) {
      qv::pushResourceHandle(L, qv::findOrCreateResource("Audio", clipName(true, i) + "{\"stream\":true}"));
      lua_setglobal(L, clipName(true, i).c_str());
    }
    for (int i = 0; i < wholeClips; ++i) {
      qv::pushResourceHandle(L, qv::findOrCreateResource("Audio", clipName(false, i)));
      lua_setglobal(L, clipName(false, i).c_str());
    }
    while (!qv::resourceSystemIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double loadCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;

    const std::string play =
        "for v = 0, 127 do local c = v < 32 and _G['s' .. (v % 4)] or _G['w' .. (v % 8)] "
        "playAudio(c, {loop = LOOP_ALL, volume = 0.01}) end";
    luaL_dostring(L, play.c_str());
    clockid_t streamClock;
    pthread_getcpuclockid(qv::audio.audioThread.native_handle(), &streamClock);
    const double streamStart = cpuSeconds(streamClock), hookStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double playStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(audioSeconds);
    while (std::chrono::steady_clock::now() < until) {
      qv::audioFrameUpdate();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const double streamCpu = cpuSeconds(streamClock) - streamStart;
    const double hookCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - hookStart;
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - playStart;
    double ahead = 0;
    for (int v = 0; v < 32; ++v) {
      qv::AudioSourceSlot& slot = qv::audio.voiceSlots[v];
      std::lock_guard lock(slot.mutex);
      ALfloat played = 0;
      alGetSourcef(slot.source, AL_SEC_OFFSET, &played);
      ahead += double(slot.queuedBytes) / (48000.0 * 4) - played;
    }
    ahead /= 32;

    qv::resetAllAudioSources();
    qv::closeLuaState();
    qv::stopResourceSystem();
    qv::shutdownAudioDevice();
    qv::unmountGameSources();
    qv::clearFrameHooks();

    const double floor = floorCpuSeconds(folder, audioSeconds + ahead);
    const double floorPlayed = floorCpuSeconds(folder, audioSeconds);
    const double engine = streamCpu + hookCpu + loadCpu;
    state.counters["engine_cpu_s"] = engine;
    state.counters["stream_thread_cpu_s"] = streamCpu;
    state.counters["load_cpu_s"] = loadCpu;
    state.counters["floor_cpu_s"] = floor;
    state.counters["ratio"] = engine / floor;
    state.counters["ratio_played"] = engine / floorPlayed;
    state.counters["ahead_s"] = ahead;
    state.counters["process_cpu_per_audio_s"] = (processCpu + loadCpu) / audioSeconds;
  }
  qv::setLogStream(nullptr);
  std::fclose(quiet);
}
BENCHMARK(AllVoicesPlaying)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
