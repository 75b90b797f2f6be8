/*
 * Renders the mix on the game thread and writes it to a file as raw samples. openLoopbackDevice
 * fills the one shared record, and renderLoopbackStep then turns elapsed game time into frames,
 * running a stream cycle before each piece it renders. The context from createLoopbackContext has
 * to be in place before rendering, since it sets the sample format. closeLoopbackOutput clears the
 * record, after which rendering does nothing.
 */
#include "audio/loopback_output.h"

#include <AL/alext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/voices.h"
#include "core/game_loop.h"
#include "core/log.h"

namespace qv {
namespace {

constexpr ALCint loopbackRate = 48000;
// One stream cycle of sound: the stream's thread visits the voices every 16 ms.
constexpr ALCsizei framesPerPiece = 768;

struct LoopbackOutput {
  ALCdevice* device = nullptr;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  std::FILE* file = nullptr;
  double framesDue = 0;       // the game time of the steps rendered, in frames
  int64_t framesWritten = 0;
  double lastFrameTime = -1;  // the frame time of the step before; none before the first
  std::vector<float> samples;
};

LoopbackOutput loopback;

}  // namespace

const char* loopbackOutputPath() {
  const char* path = std::getenv("QV_AUDIO_LOOPBACK");
  return path && *path ? path : nullptr;
}

ALCdevice* openLoopbackDevice(const char* path) {
  if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE) {
    logError("No loopback device for " + std::string(path));
    return nullptr;
  }
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  loopback.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  ALCdevice* device = open && loopback.render ? open(nullptr) : nullptr;
  if (!device) {
    logError("No loopback device for " + std::string(path));
    return nullptr;
  }
  loopback.file = std::fopen(path, "wb");
  if (!loopback.file) {
    alcCloseDevice(device);
    logError("Cannot write the loopback output " + std::string(path));
    return nullptr;
  }
  // Set only after the file has opened: a failed opening leaves it null, and renderLoopbackStep
  // stays idle.
  loopback.device = device;
  loopback.samples.assign(size_t(framesPerPiece) * 2, 0.0f);
  return device;
}

ALCcontext* createLoopbackContext(ALCdevice* device) {
  // Two float channels per frame, matching the samples buffer and the item size passed to fwrite.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, loopbackRate, 0};
  return alcCreateContext(device, attributes);
}

bool loopbackOutputOpen() { return loopback.device != nullptr; }

void renderLoopbackStep() {
  if (!loopback.device) return;
  if (loopback.lastFrameTime >= 0) loopback.framesDue += loopback.lastFrameTime * loopbackRate / 1000.0;
  loopback.lastFrameTime = frameClock.frameTime;
  // The running total is rounded, not each step, so fractions of a frame do not add up to drift. A
  // 20 ms step owes 960 frames: a piece of 768, then one of 192.
  const int64_t due = std::llround(loopback.framesDue);
  while (loopback.framesWritten < due) {
    const ALCsizei frames = ALCsizei(std::min<int64_t>(framesPerPiece, due - loopback.framesWritten));
    runAudioStreamCycleHere();
    loopback.render(loopback.device, loopback.samples.data(), frames);
    std::fwrite(loopback.samples.data(), sizeof(float) * 2, size_t(frames), loopback.file);
    loopback.framesWritten += frames;
  }
}

void closeLoopbackOutput() {
  if (!loopback.device) return;
  stopAudioStreamCyclesHere();
  std::fclose(loopback.file);
  loopback = {};
}

}  // namespace qv
