// The streaming thread: every 16 ms it visits each busy voice, keeps the stereo emulation
// current, takes back the buffers OpenAL has played, decodes and queues the next chunks of
// the playlist, applies the loop mode and makes the source follow the voice's state. Once
// the device is lost it feeds nothing more: every play ends.

#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <thread>

#include "audio/al_guard.h"
#include "audio/audio_src_math.h"
#include "audio/stereo_emulation.h"
#include "audio/voices.h"
#include "core/log.h"
#include "core/out_of_memory.h"
#include "resources/resource_loading.h"

namespace qv {
namespace {

constexpr uint64_t chunkBufferSize = 1048576;
constexpr int maxEmptyPasses = 6;
// How long before a pass ends the stream decides what follows it: some cycles of the
// thread, so that a late visit does not leave the source without sound, and short enough
// that what a game changes in a pass is heard at its end.
constexpr double loopLeadSeconds = 0.2;

void emulateStereo(AudioSourceSlot& slot) {
  if (!slot.spatialDirty.exchange(0)) return;
  if (!isStereoFormat(slot.format.load())) return;
  const ALuint source = slot.source;
  const float volume = slot.volume.load();
  ALint direct = AL_FALSE;
  alGetSourcei(source, AL_DIRECT_CHANNELS_SOFT, &direct);
  if (direct != AL_FALSE) {
    guardSourcef(source, AL_GAIN, volume);
    return;
  }
  ALint relative = AL_FALSE, model = AL_INVERSE_DISTANCE_CLAMPED;
  ALfloat p[3] = {0, 0, 0}, L[3] = {0, 0, 0};
  ALfloat rolloff = 1, reference = 1, maxDistance = INFINITY;
  alGetSourcei(source, AL_SOURCE_RELATIVE, &relative);
  alGetSourcefv(source, AL_POSITION, p);
  alGetSourcef(source, AL_ROLLOFF_FACTOR, &rolloff);
  alGetSourcef(source, AL_REFERENCE_DISTANCE, &reference);
  alGetSourcef(source, AL_MAX_DISTANCE, &maxDistance);
  alGetListenerfv(AL_POSITION, L);
  alGetSourcei(source, AL_DISTANCE_MODEL, &model);
  if (relative) {
    for (int i = 0; i < 3; ++i) p[i] += L[i];
  }
  const float dx = p[0] - L[0], dy = p[1] - L[1], dz = p[2] - L[2];
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float w = stereoDistanceWeight(model, d, reference, rolloff, maxDistance);
  // Radii, rolloff and positions a script chose can make the weight infinite or NaN (a
  // reference distance of 0 at the listener): such a gain or angle is not sent.
  guardSourcef(source, AL_GAIN, volume * w);
  const float a = stereoDirection(dx, dz);
  const float s = stereoSpread(w);
  const ALfloat angles[2] = {a + s, a - s};
  guardSourcefv(source, AL_STEREO_ANGLES, angles, 2);
}

void reclaimBuffers(AudioSourceSlot& slot) {
  ALint processed = 0;
  alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
  if (processed <= 0) return;
  slot.queuedBuffers -= std::min<uint64_t>(slot.queuedBuffers, uint64_t(processed));
  for (ALint i = 0; i < processed; ++i) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(slot.source, 1, &buffer);
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    slot.queuedBytes -= size;
    const double rate = double(slot.rate.load());
    if (rate > 0) slot.playedBefore += double(size) / rate * secondsPerByteAtOneHertz(slot.format.load());
    if (!slot.queuedChunks.empty()) slot.queuedChunks.pop_front();
    releaseAudioBuffer(buffer);
  }
}

// Seconds of `bytes` of the clip's samples.
double clipSeconds(const AudioClip& clip, uint64_t bytes) {
  return clip.rate > 0 ? double(bytes) / double(clip.rate) * secondsPerByteAtOneHertz(clip.format) : 0.0;
}

// Seconds of sound the source has still to play from its queue, at its pitch.
double unplayedSeconds(const AudioSourceSlot& slot, float pitch) {
  double queued = 0;
  for (const QueuedChunk& chunk : slot.queuedChunks) queued += chunk.seconds;
  ALfloat played = 0;
  alGetSourcef(slot.source, AL_SEC_OFFSET, &played);
  const double left = std::max(0.0, queued - double(played));
  return pitch > 0 ? left / double(pitch) : left;
}

// At the end of the playlist: what follows is decided only when little of the pass is left
// to play, since OpenAL cannot take back a buffer it has not played, and a source stopped
// to shed one clicks. Until then nothing is queued past the end, so an append or a change
// of `loop` made while the pass plays finds the end still open. True when the stream goes
// on (a loop step taken); false while it waits or when the play has ended.
bool passTheEnd(AudioSourceSlot& slot, float pitch) {
  if (unplayedSeconds(slot, pitch) > loopLeadSeconds) return false;
  const uint32_t mode = slot.loopMode.load();
  if (mode == LOOP_ALL) {
    slot.clipIndex = 0;
    slot.clipPosition = 0;
    slot.clipStart = 0;
    return true;
  }
  if (mode == LOOP_FINAL) {
    // The final clip again, from its own start.
    slot.clipIndex = slot.playlist.size() - 1;
    slot.clipPosition = 0;
    slot.clipStart = slot.finalStart;
    return true;
  }
  slot.finished = true;
  return false;
}

void refill(AudioSourceSlot& slot, uint32_t chunk, float pitch, uint8_t* chunkBuffer) {
  if (slot.playlist.empty()) return;
  int emptyPasses = 0;
  while (true) {
    if (slot.finished) return;
    if (slot.clipIndex >= slot.playlist.size() && !passTheEnd(slot, pitch)) return;
    if (slot.queuedBuffers > 1 && slot.queuedBytes >= int64_t(2) * chunk) return;
    Resource* resource = slot.playlist[slot.clipIndex];
    ALuint id = 0;
    {
      std::lock_guard clipLock(resource->mutex);
      auto* clip = static_cast<AudioClip*>(resource->loadedData);
      double chunkStart = slot.clipStart;  // where in the playlist the buffer queued here starts
      double passed = 0;                   // the playlist seconds of the entry left behind here
      if (slot.clipIndex + 1 == slot.playlist.size()) slot.finalStart = slot.clipStart;
      if (!clip || !admitClip(slot, slot.clipIndex, *clip)) {
        ++slot.clipIndex;
        slot.clipPosition = 0;
      } else if (slot.clipPosition == 0 && clip->staticBuffer != 0) {
        id = clip->staticBuffer;
        ++slot.clipIndex;
        passed = clip->length;
      } else {
        if (slot.streamClip != clip) {
          slot.stream.reset();
          slot.streamClip = clip;
          slot.streamPosition = 0;
          slot.stream = clip->decoder->open("");
        }
        if (!slot.stream) {
          ++slot.clipIndex;
          slot.clipPosition = 0;
          passed = clip->length;
        } else {
          if (slot.clipPosition != slot.streamPosition) {
            slot.streamPosition = slot.clipPosition;
            clip->decoder->seek(slot.stream.get(), slot.clipPosition);
          }
          chunkStart += clipSeconds(*clip, slot.clipPosition);
          uint64_t bytes = 0;
          while (bytes < chunk) {
            const uint64_t got = clip->decoder->read(slot.stream.get(), chunkBuffer + bytes, chunk - bytes);
            if (got == 0) break;
            bytes += got;
          }
          slot.streamPosition += bytes;
          slot.clipPosition = slot.streamPosition;
          if (bytes == 0) {
            ++slot.clipIndex;
            slot.clipPosition = 0;
            passed = clip->length;
          } else {
            id = takeAudioBuffer();
            alGetError();
            alBufferData(id, clip->format, chunkBuffer, ALsizei(bytes), ALsizei(clip->rate));
            if (id == 0 || alGetError() != AL_NO_ERROR) {
              releaseAudioBuffer(id);
              id = 0;
            }
          }
        }
      }
      if (id != 0) {
        ALint size = 0;
        alGetBufferi(id, AL_SIZE, &size);
        if (size <= 0) {
          releaseAudioBuffer(id);
          id = 0;
        } else {
          slot.queuedBytes += size;
          alSourceQueueBuffers(slot.source, 1, &id);
          ++slot.queuedBuffers;
          slot.queuedChunks.push_back({chunkStart, clipSeconds(*clip, uint64_t(size)), id});
        }
      }
      slot.clipStart += passed;
    }
    if (id == 0 && ++emptyPasses >= maxEmptyPasses) return;
  }
}

void followVoiceState(AudioSourceSlot& slot) {
  ALint state = AL_INITIAL;
  alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
  const bool paused = slot.paused.load() != 0;
  if (slot.queuedBuffers == 0) {
    if (state == AL_PLAYING || state == AL_PAUSED) alSourceStop(slot.source);
  } else if (state == AL_INITIAL || state == AL_STOPPED) {
    alSourcePlay(slot.source);
    if (paused) alSourcePause(slot.source);
  } else if (state == AL_PAUSED) {
    if (!paused) alSourcePlay(slot.source);
  } else if (state == AL_PLAYING) {
    if (paused) alSourcePause(slot.source);
  }
}

void visitVoice(AudioSourceSlot& slot, uint8_t* chunkBuffer) {
  std::lock_guard lock(slot.mutex);
  if (slot.free.load()) return;  // reset between the unlocked test and the lock
  emulateStereo(slot);
  reclaimBuffers(slot);
  ALfloat pitch = 1.0f;
  alGetSourcef(slot.source, AL_PITCH, &pitch);
  refill(slot, streamChunkSize(pitch, slot.rate.load()), pitch, chunkBuffer);
  followVoiceState(slot);
}

// After the device is lost: a source plays nothing any more, and fed on it would run
// through its buffers at once and be refilled for ever (a loop decoding without end).
// The play ends instead, as one that finished, and the update hook reaps it.
void endVoiceOnLostDevice(AudioSourceSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.free.load() || slot.finished) return;
  slot.finished = true;
  alSourceStop(slot.source);
  reclaimBuffers(slot);
}

// Whether the device still plays. A device without ALC_EXT_disconnect is never known to
// be lost.
bool deviceConnected(bool canAsk) {
  if (!canAsk) return true;
  ALCint connected = ALC_TRUE;
  alcGetIntegerv(audio.alDevice, ALC_CONNECTED, 1, &connected);
  return connected != ALC_FALSE;
}

// What one streamer keeps from cycle to cycle: its decode buffer and whether the device
// was found lost.
struct StreamCycles {
  std::unique_ptr<uint8_t[]> chunkBuffer;
  bool canAsk = false;
  bool lost = false;
};

void startStreamCycles(StreamCycles& cycles) {
  // Without it nothing streams; it is asked for again on every cycle until it comes.
  cycles.chunkBuffer.reset(new (std::nothrow) uint8_t[chunkBufferSize]);
  if (!cycles.chunkBuffer) logOutOfMemory("starting the audio stream");
  cycles.canAsk = audio.alDevice && alcIsExtensionPresent(audio.alDevice, "ALC_EXT_disconnect") == ALC_TRUE;
}

void runStreamCycle(StreamCycles& cycles) {
  // A headset unplugged, a sound server gone: OpenAL does not come back to the device.
  if (!cycles.lost && !deviceConnected(cycles.canAsk)) {
    cycles.lost = true;
    logError("ERROR: The audio device was lost; the game goes on without sound.");
  }
  if (resourcesOnline.load()) {
    for (int i = 0; i < audio.voiceCount; ++i) {
      AudioSourceSlot& slot = audio.voiceSlots[i];
      if (slot.free.load()) continue;
      if (cycles.lost) {
        endVoiceOnLostDevice(slot);
      } else if (cycles.chunkBuffer) {
        // A play whose decoding runs out of memory ends, as one that finished; the
        // other plays and the thread go on.
        try {
          visitVoice(slot, cycles.chunkBuffer.get());
        } catch (const std::bad_alloc&) {
          logOutOfMemory("streaming audio");
          endVoiceOnLostDevice(slot);
        }
      }
    }
  }
  if (!cycles.chunkBuffer) cycles.chunkBuffer.reset(new (std::nothrow) uint8_t[chunkBufferSize]);
}

// The cycles run on the game thread instead of the streaming thread (the loopback output).
StreamCycles gameThreadCycles;
bool gameThreadCyclesStarted = false;

}  // namespace

void audioStreamThread() {
  StreamCycles cycles;
  startStreamCycles(cycles);
  while (audio.audioRunning.load()) {
    runStreamCycle(cycles);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

void runAudioStreamCycleHere() {
  if (!gameThreadCyclesStarted) {
    gameThreadCyclesStarted = true;
    startStreamCycles(gameThreadCycles);
  }
  runStreamCycle(gameThreadCycles);
}

void stopAudioStreamCyclesHere() {
  gameThreadCycles = {};
  gameThreadCyclesStarted = false;
}

void resumeLoopAtTheEnd(AudioSourceSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.finished || slot.clipIndex < slot.playlist.size() || slot.queuedBuffers == 0) return;
  ALint state = AL_STOPPED;
  alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING || state == AL_PAUSED) slot.finished = false;
}

}  // namespace qv
