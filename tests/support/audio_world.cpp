/*
 * Gives audio tests a whole sound system inside the test process, without sound hardware. A clip
 * starts as a computed sine tone, is encoded by the external opusenc program and is written to a
 * temporary folder under its hashed key, where the resource loaders look for it. Lay clips down
 * first, then open them into Lua globals, wait for loading, and drive playback by running Lua and
 * stepping the audio update. The engine state behind this is global to the process, so one world
 * must be gone before the next is made.
 */
#include "support/audio_world.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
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

extern char** environ;

namespace qvtest {
namespace fs = std::filesystem;

namespace {
// The test process has no sound hardware: whatever opens OpenAL in it (the start-up worker
// of the game-start tests too) gets the null backend unless a test chose another.
const bool nullAudioBackend = [] { return setenv("ALSOFT_DRIVERS", "null", 0) == 0; }();
}  // namespace

// Channel c plays (c + 1) times the base frequency, so channels can be told apart: with the
// default 440 Hz the second one sounds at 880 Hz. Keep the amplitude within 0 to 1, since a larger
// product would not fit 16 bits; 0.5 peaks at 16384.
std::string tonePcm(double seconds, int channels, double frequency, double amplitude) {
  const size_t frames = size_t(seconds * 48000.0);
  std::string pcm(frames * size_t(channels) * 2, '\0');
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double value = amplitude * std::sin(2 * M_PI * frequency * (c + 1) * double(i) / 48000.0);
      const int16_t sample = int16_t(std::lround(value * 32767.0));
      const size_t at = (i * size_t(channels) + size_t(c)) * 2;
      pcm[at] = char(sample & 0xFF);
      pcm[at + 1] = char((sample >> 8) & 0xFF);
    }
  }
  return pcm;
}

std::string encodeOpus(const std::string& pcm, int channels) {
  TempFolder folder;
  const fs::path in = folder.path() / "in.pcm", out = folder.path() / "out.opus";
  writeFile(in, pcm);
  std::vector<std::string> args = {"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan",
                                   std::to_string(channels), in.string(), out.string()};
  // posix_spawnp wants a null-terminated array of writable strings; these point into args, which
  // must not change until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return readFile(out);
}

// Only the part before a '{' names the file, so "beep{...}" and "beep" share one; without a brace
// find gives npos and the whole name is hashed.
std::string audioFileKey(const std::string& name) {
  return qv::hashResourceKey(std::string(qv::audioKeyPrefix) + name.substr(0, name.find('{')));
}

AudioWorld::AudioWorld() {
  setenv("ALSOFT_DRIVERS", "null", 1);
  qv::clearFrameHooks();
  qv::mountGameSource(folder_.path().string());
  qv::registerAudioKind();
  L = qv::createLuaState();
  qv::setUpLuaState(L, qv::resourceHandleNatives());
  qv::registerAudioApi(L);
  // The entry points come first: if they cannot be fetched, the device is not opened and started
  // is false.
  started = qv::fetchEfxEntryPoints() && qv::initAudioDevice();
  qv::startResourceLoaders(2);
}

// The folder and the log capture are members and go after this body, so the files outlast the
// resource system and the log can still take what the teardown writes.
AudioWorld::~AudioWorld() {
  qv::resetAllAudioSources();
  qv::closeLuaState();
  qv::stopResourceSystem();
  qv::shutdownAudioDevice();
  qv::unmountGameSources();
  qv::clearFrameHooks();
}

void AudioWorld::addClip(const std::string& name, double seconds, int channels) {
  writeFile(folder_.path() / audioFileKey(name), encodeOpus(tonePcm(seconds, channels), channels));
}

void AudioWorld::addFile(const std::string& name, const std::string& bytes) {
  writeFile(folder_.path() / audioFileKey(name), bytes);
}

void AudioWorld::openClip(const std::string& global, const std::string& name) {
  qv::pushResourceHandle(L, qv::findOrCreateResource("Audio", name));
  lua_setglobal(L, global.c_str());
}

bool AudioWorld::waitLoaded() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    bool loaded = true;
    qv::forEachResourceRecord([&](qv::Resource* record) {
      // Lock order: resourceMutex, then the record's own. Records without a reference are skipped,
      // as nothing waits for them.
      std::lock_guard counts(qv::resourceMutex);
      std::lock_guard lock(record->mutex);
      if (record->refcount > 0 && record->state != qv::ResourceState::Loaded) loaded = false;
    });
    if (loaded && qv::resourceSystemIdle()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string AudioWorld::run(const std::string& code) {
  const int top = lua_gettop(L);
  std::string error;
  if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    error = message ? message : "(non-string error)";
  }
  lua_settop(L, top);
  return error;
}

double AudioWorld::number(const std::string& expression) {
  const std::string code = "return " + expression;
  const int top = lua_gettop(L);
  // An error gives this marker, while a value that is not a number gives 0.
  double value = -12345.678;
  if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK)
    value = lua_tonumber(L, -1);
  lua_settop(L, top);
  return value;
}

std::string AudioWorld::text(const std::string& expression) {
  const std::string code = "return tostring(" + expression + ")";
  const int top = lua_gettop(L);
  std::string value = "(error)";
  if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK)
    value = lua_tostring(L, -1);
  else
    value = std::string("(error) ") + lua_tostring(L, -1);
  lua_settop(L, top);
  return value;
}

// The condition must evaluate to true itself: 1 is truthy in Lua but reads as "1" here and keeps
// waiting, as does a condition that raises an error.
bool AudioWorld::stepUntil(const std::string& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    qv::audioFrameUpdate();
    if (text(condition) == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string AudioWorld::log() { return log_.text(); }

}  // namespace qvtest
