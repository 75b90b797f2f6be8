#pragma once
// Sound fixtures made at test time: a tone as 16-bit PCM, encoded to Ogg Opus by opusenc,
// and an engine audio system on OpenAL's null backend with a Lua state and a folder of
// clips named by their file keys.

#include <lua.hpp>

#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/log_capture.h"

namespace qvtest {

// Raw 16-bit little-endian PCM: `seconds` of a sine tone at 48 kHz, interleaved channels.
std::string tonePcm(double seconds, int channels, double frequency = 440.0, double amplitude = 0.5);

// Encodes raw 48 kHz PCM to Ogg Opus with opusenc; the file's bytes ("" on failure).
std::string encodeOpus(const std::string& pcm, int channels);

// The file key under which the engine looks for an Audio resource called `name`.
std::string audioFileKey(const std::string& name);

// Everything the audio code needs to run in the test process: the null device, the
// Audio kind with two loader threads over a folder of clips, and a Lua state with the
// audio API. One per test; tears everything down in the engine's shutdown order.
class AudioWorld {
 public:
  AudioWorld();
  ~AudioWorld();
  AudioWorld(const AudioWorld&) = delete;
  AudioWorld& operator=(const AudioWorld&) = delete;

  // Lays an Opus clip of `name` into the folder (before it is first used).
  void addClip(const std::string& name, double seconds, int channels);
  // Lays any bytes into the folder under the file key of `name`.
  void addFile(const std::string& name, const std::string& bytes);
  // Sets global `global` to a counted handle of the Audio resource `name` (loads it).
  void openClip(const std::string& global, const std::string& name);
  // Waits (up to 30 s) until every record is loaded. False on time-out.
  bool waitLoaded();

  // Runs Lua code; "" or the error text.
  std::string run(const std::string& code);
  double number(const std::string& expression);
  std::string text(const std::string& expression);  // tostring of the value
  // Calls the audio update hook until `condition` (a Lua expression) is true, up to
  // `seconds`; false on time-out.
  bool stepUntil(const std::string& condition, double seconds = 30);

  std::string log();

  lua_State* L = nullptr;
  bool started = false;

 private:
  TempFolder folder_;
  LogCapture log_;  // made before the world and gone after it
};

}  // namespace qvtest
