#pragma once
// The voice pool: up to 128 OpenAL sources, each described by one AudioSourceSlot, handed
// out to plays by priority; the play handles that scripts hold; the recycled streaming
// buffers; and the update hook that reaps finished voices.
//
// Threads: the game thread plays, appends, stops, resets and reads the handle map; the
// streaming thread reads `free` without a lock and works on a busy voice under its mutex.
// Lock order (no cycle):
//   voice mutex -> a resource's own mutex -> audioBufferPoolMutex   (streaming thread)
//   voice mutex -> audioBufferPoolMutex; voice mutex -> resourceMutex (resetAudioSource)
//   resourceMutex alone, then voice mutex -> a resource's own mutex (appendAudioToSlot)

#include <AL/al.h>
#include <AL/alc.h>
#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "audio/audio_clip.h"
#include "resources/resource_registry.h"

namespace qv {

struct AudioFilter;
using AudioHandle = uint64_t;

inline constexpr int maxVoiceCount = 128;
// OpenAL Soft's most auxiliary sends a source can have.
inline constexpr int maxAuxSendCount = 16;

enum LoopMode : uint32_t { LOOP_NONE = 0, LOOP_FINAL = 1, LOOP_ALL = 2 };

// One buffer in a source's queue: where in the playlist it starts, and how long it plays
// (seconds). The queue's head tells the offset: which clip plays, and where in it.
struct QueuedChunk {
  double start = 0;
  double seconds = 0;
  ALuint buffer = 0;
};

struct AudioSourceSlot {
  // Game thread only.
  uint8_t priority = 0;  // 0 is the most important
  AudioHandle handle = 0;
  int32_t filterRef = 0;  // registry references (Lua state of the game thread)
  int32_t zonesRef = 0;
  // The effect slot each auxiliary send feeds, as last bound: OpenAL cannot be asked, and
  // a zone's finaliser must unbind every send into its slot before the slot can go.
  ALuint sendSlots[maxAuxSendCount] = {};
  // The filters that list this play among their users, for the reset to take it out of
  // (a filter that never changes never sheds its users otherwise). Checked against the
  // live filters before use: one may have been collected since.
  std::vector<AudioFilter*> filtersListing;

  std::atomic<uint8_t> free{1};  // written only by exchange
  ALuint source = 0;

  // Written by the game thread without the mutex, read by the streaming thread.
  std::atomic<uint32_t> loopMode{LOOP_NONE};
  std::atomic<uint32_t> radialModel{0};
  std::atomic<uint8_t> clampInner{1};
  std::atomic<uint8_t> paused{0};
  std::atomic<float> volume{1.0f};
  std::atomic<uint8_t> spatialDirty{1};
  // Set from the clips met, by either thread; read without the mutex by the getters.
  std::atomic<int32_t> format{AL_FORMAT_MONO16};
  std::atomic<uint64_t> rate{48000};
  std::atomic<double> length{0.0};  // seconds of the clips counted so far

  std::mutex mutex;
  // Guarded by mutex.
  std::vector<Resource*> playlist;  // each entry holds one reference
  std::vector<uint8_t> entryStates; // a ClipEntry per playlist entry
  bool formatFixed = false;         // a clip was admitted: `format` and `rate` are the play's
  bool finished = false;
  int64_t queuedBytes = 0;
  uint64_t clipIndex = 0;
  uint64_t clipPosition = 0;
  uint64_t queuedBuffers = 0;
  // Seconds of the play before its first queued buffer: the durations of the buffers
  // played and unqueued. Counting what was queued instead goes wrong wherever a clip is
  // queued more than once (the final clip of LOOP_FINAL again and again).
  double playedBefore = 0;
  // Seconds into the playlist where the entry `clipIndex` starts (the admitted clips
  // before it), and the buffers queued on the source, oldest first.
  double clipStart = 0;
  std::deque<QueuedChunk> queuedChunks;
  double finalStart = 0;  // seconds into the playlist where its final entry starts
  AudioClip* streamClip = nullptr;
  uint64_t streamPosition = 0;
  std::unique_ptr<DecoderStream> stream;
};

inline bool isStereoFormat(int32_t format) {
  return format == AL_FORMAT_STEREO8 || format == AL_FORMAT_STEREO16 || format == AL_FORMAT_STEREO_FLOAT32;
}

// What became of a playlist entry's clip: not met loaded yet; admitted (its length is in
// `length`); or left out, its format differing from the play's.
enum ClipEntry : uint8_t { CLIP_PENDING = 0, CLIP_ADMITTED = 1, CLIP_REFUSED = 2 };

struct AudioSystem {
  std::unique_ptr<AudioSourceSlot[]> voiceSlots;
  int voiceCount = 0;

  // Game thread only (no lock).
  std::map<AudioHandle, AudioSourceSlot*> audioHandleMap;
  AudioHandle nextAudioHandle = 1;
  std::vector<AudioSourceSlot*> reaped;  // kept for the process's life: no allocation per step

  // Streaming buffers only; a clip's static buffer never enters the pool.
  std::mutex audioBufferPoolMutex;
  std::set<ALuint> buffersInUse;
  std::set<ALuint> buffersFree;

  int32_t auxSendCount = 0;
  ALCdevice* alDevice = nullptr;
  ALCcontext* alContext = nullptr;
  std::atomic<uint8_t> audioRunning{0};
  std::thread audioThread;
  bool audioStarted = false;
  lua_State* audioLuaState = nullptr;
};

extern AudioSystem audio;

// Opens "OpenAL Soft", checks its extensions, makes the voices, adds the update hook and
// starts the streaming thread. False after logging what failed.
bool initAudioDevice();
// Tears down what initAudioDevice made (shutdown's audio step): joins the thread, then
// the voices from the last to the first, the buffers, the context and the device.
void shutdownAudioDevice();
// Resets every voice in index order (shutdown's first step).
void resetAllAudioSources();

// Stops a busy voice and returns it to the free state; nothing for a free voice.
void resetAudioSource(AudioSourceSlot& slot);
// The same also for a voice still marked free: a play that failed while being set up.
void resetAudioSourceNow(AudioSourceSlot& slot);
AudioSourceSlot* findAudioSource(AudioHandle handle);
void appendAudioToSlot(AudioSourceSlot& slot, Resource* resource);
// A change of `loop` to a looping mode, on the game thread: a play whose end was queued
// while it did not loop takes the loop step at the stream's next visit, while the last of
// its pass still sounds.
void resumeLoopAtTheEnd(AudioSourceSlot& slot);
// Whether the clip of playlist entry `index` plays, decided the first time it is met
// loaded (under the voice's mutex and the entry's resource mutex). The first clip admitted
// fixes the play's format and rate; OpenAL refuses to queue buffers of another format on
// the same source, so a clip of another channel count is left out of the play and of its
// length, with a warning naming it.
bool admitClip(AudioSourceSlot& slot, size_t index, const AudioClip& clip);

// Which voice a play of `priority` takes: the first free one; else the first busy one
// whose priority is greater; else, for priority 0 only, `randomValue % count`. -1: none.
template <class IsFree, class PriorityOf>
int chooseVoice(int count, uint8_t priority, IsFree isFree, PriorityOf priorityOf, int randomValue) {
  int lessImportant = -1;
  for (int i = 0; i < count; ++i) {
    if (isFree(i)) return i;
    if (lessImportant < 0 && priorityOf(i) > priority) lessImportant = i;
  }
  if (lessImportant >= 0) return lessImportant;
  if (priority == 0 && count > 0) return int(unsigned(randomValue) % unsigned(count));
  return -1;
}

// The voice a new play takes from the pool, reset when it was taken from another play;
// null when nothing plays. The caller maps the handle and clears `free` last.
AudioSourceSlot* takeVoiceForPlay(uint8_t priority);

ALuint takeAudioBuffer();
void releaseAudioBuffer(ALuint id);

// Update hook (order -10): re-applies changed filters and effects, then resets the voices
// whose playlist ended and whose source has stopped.
void audioFrameUpdate();

// The streaming thread's body (audio_stream.cpp).
void audioStreamThread();
// One visit of every busy voice on the calling thread, for an output that is mixed on the
// game thread's clock (the loopback output) and so has no streaming thread; and the end
// of those visits, at shutdown.
void runAudioStreamCycleHere();
void stopAudioStreamCyclesHere();

}  // namespace qv
