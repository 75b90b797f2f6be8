/*
 * Keeps a fixed pool of OpenAL sources and lends them out as voices. initAudioDevice fills the
 * pool, takeVoiceForPlay resets a voice and hands it over, and appendAudioToSlot and admitClip
 * build its playlist. audioFrameUpdate takes back the voices that have finished, and
 * resetAudioSourceNow is the one place that returns a voice to its blank state. A slot's mutex
 * guards its playlist and queue, while stream buffers circulate between a free and an in-use set
 * under a mutex of their own. Shutdown joins the streaming thread before it deletes what that
 * thread could be using.
 */
#include "audio/voices.h"

#include <AL/alext.h>
#include <AL/efx.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "audio/audio_device.h"
#include "audio/audio_efx.h"
#include "audio/loopback_output.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "resources/resource_loading.h"

namespace qv {

AudioSystem audio;

namespace {

void resetSourceParameters(ALuint source) {
  const float pi3 = float(M_PI / 3.0);
  const ALfloat angles[2] = {pi3, -pi3};
  alSourcef(source, AL_PITCH, 1.0f);
  alSourcef(source, AL_GAIN, 1.0f);
  alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
  alSourcef(source, AL_MAX_DISTANCE, INFINITY);
  alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
  alSourcef(source, AL_MIN_GAIN, 0.0f);
  alSourcef(source, AL_MAX_GAIN, 1.0f);
  alSourcef(source, AL_CONE_OUTER_GAIN, 0.0f);
  alSourcef(source, AL_CONE_INNER_ANGLE, 360.0f);
  alSourcef(source, AL_CONE_OUTER_ANGLE, 360.0f);
  alSource3f(source, AL_POSITION, 0, 0, 0);
  alSource3f(source, AL_VELOCITY, 0, 0, 0);
  alSource3f(source, AL_DIRECTION, 0, 0, 0);
  alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
  alSourcei(source, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
  // A source keeps its sends after it stops, so each one the device offers is unbound here;
  // otherwise the next play on this voice would still feed the previous one's zones.
  for (int send = 0; send < audio.auxSendCount; ++send)
    alSource3i(source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, send, AL_FILTER_NULL);
  alSourcei(source, AL_DIRECT_FILTER, AL_FILTER_NULL);
  alSourcef(source, AL_CONE_OUTER_GAINHF, 1.0f);
  alSourcef(source, AL_AIR_ABSORPTION_FACTOR, 0.0f);
  alSourcef(source, AL_ROOM_ROLLOFF_FACTOR, 0.0f);
  alSourcei(source, AL_DIRECT_FILTER_GAINHF_AUTO, AL_TRUE);
  alSourcei(source, AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, AL_TRUE);
  alSourcei(source, AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, AL_TRUE);
  alSourcei(source, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
  alSourcefv(source, AL_STEREO_ANGLES, angles);
  alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_FALSE);
  alGetError();  // errors of the reset are of no interest
}

bool hasExtension(const char* name) { return alIsExtensionPresent(name) == AL_TRUE; }

// The required AL extensions in the order they are checked. This OpenAL (1.19) has no
// AL_SOFT_direct_channels_remix; AL_SOFT_direct_channels gives what the engine uses of it.
struct RequiredExtension {
  // Either name satisfies the requirement; the second is null where there is no alternative.
  const char* names[2];
  const char* warning;
};
constexpr RequiredExtension requiredExtensions[] = {
    {{"AL_EXT_STEREO_ANGLES", nullptr}, "No stereo angles"},
    {{"AL_SOFT_direct_channels_remix", "AL_SOFT_direct_channels"}, "No direct channels"},
    {{"AL_EXT_source_distance_model", nullptr}, "Bad distance model"},
    {{"AL_SOFT_source_latency", nullptr}, "Bad offsets"},
};

}  // namespace

bool initAudioDevice() {
  const char* loopbackPath = loopbackOutputPath();
  ALCdevice* device = loopbackPath ? openLoopbackDevice(loopbackPath) : alcOpenDevice(kAudioDeviceName);
  if (!device) {
    logError("Missing required audio device.");
    return false;
  }
  ALCcontext* context = loopbackPath ? createLoopbackContext(device) : alcCreateContext(device, nullptr);
  if (!context) {
    closeLoopbackOutput();
    alcCloseDevice(device);
    logError("Audio context failed.");
    return false;
  }
  if (alcMakeContextCurrent(context) != ALC_TRUE) {
    alcDestroyContext(context);
    closeLoopbackOutput();
    alcCloseDevice(device);
    logError("Audio context failed.");
    return false;
  }
  audio.alDevice = device;
  audio.alContext = context;

  const char* deviceName = alcGetString(device, ALC_DEVICE_SPECIFIER);
  const char* renderer = alGetString(AL_RENDERER);
  // Each of these strings may come back null, and building a std::string from null is undefined,
  // hence the empty fallbacks.
  std::string line = std::string("Playback device: ") + (deviceName ? deviceName : "") + " ";
  if (renderer && (!deviceName || std::string(renderer) != deviceName)) line += std::string("(") + renderer + ") ";
  const char* version = alGetString(AL_VERSION);
  const char* vendor = alGetString(AL_VENDOR);
  line += std::string(version ? version : "") + " by " + (vendor ? vendor : "");
  printLine(line);

  if (alcIsExtensionPresent(device, "ALC_EXT_EFX") != ALC_TRUE) {
    logError("Audio device invalid.");
    return false;
  }
  ALCint major = 0, minor = 0, sends = 0;
  alcGetIntegerv(device, ALC_EFX_MAJOR_VERSION, 1, &major);
  alcGetIntegerv(device, ALC_EFX_MINOR_VERSION, 1, &minor);
  alcGetIntegerv(device, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
  // This count bounds the loops over sends, in resetSourceParameters as well as in the zones
  // setter, so it has to be known before a voice is reset.
  audio.auxSendCount = sends;

  for (const RequiredExtension& required : requiredExtensions) {
    bool present = hasExtension(required.names[0]) || (required.names[1] && hasExtension(required.names[1]));
    if (!present) {
      logWarning(required.warning);
      logError("Audio device invalid.");
      return false;
    }
  }
  if (!hasExtension("AL_SOFT_gain_clamp_ex")) logWarning("Bad clamp");

  // Without this, OpenAL applies the context's distance model to all sources and ignores the
  // AL_DISTANCE_MODEL that resetSourceParameters sets on each.
  alEnable(AL_SOURCE_DISTANCE_MODEL);
  alGetError();

  std::vector<ALuint> sources;
  // Sources are made one at a time because the device may allow fewer than maxVoiceCount: the
  // first failure ends the loop and what was made so far becomes the pool. The alGetError above
  // clears older errors, which would otherwise end it at once.
  while (sources.size() < size_t(maxVoiceCount)) {
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) break;
    sources.push_back(source);
  }
  audio.voiceSlots.reset(new (std::nothrow) AudioSourceSlot[sources.size() ? sources.size() : 1]);
  if (!audio.voiceSlots) {
    logError("OOM");
    audio.voiceCount = 0;
  } else {
    audio.voiceCount = int(sources.size());
    for (int i = 0; i < audio.voiceCount; ++i) audio.voiceSlots[i].source = sources[size_t(i)];
  }
  // Room for the whole pool up front, so that collecting finished voices during a frame need not
  // allocate.
  audio.reaped.reserve(size_t(audio.voiceCount));
  printLine("Audio sources: " + std::to_string(audio.voiceCount) + "; Auxiliary slots: " +
            std::to_string(audio.auxSendCount) + " (EFX v" + std::to_string(major) + "." + std::to_string(minor) +
            ")");

  addUpdateHook({audioFrameUpdate, -10});
  // The loopback output's stream visits are made by the game thread, between its pieces.
  if (!loopbackPath && !audio.audioRunning.load() && !audio.audioThread.joinable()) {
    // The flag goes up before the thread exists, so the thread cannot find it down when it starts.
    // The joinable test matters as well: assigning over a std::thread that is still joinable
    // terminates the program.
    audio.audioRunning.exchange(1);
    audio.audioThread = std::thread(audioStreamThread);
  }
  audio.audioStarted = true;
  return true;
}

void resetAudioSourceNow(AudioSourceSlot& slot) {
  std::lock_guard lock(slot.mutex);
  slot.free.exchange(1);  // the streaming thread leaves the voice alone from here on
  // Stopping comes first because OpenAL only unqueues processed buffers, and a stop marks all
  // queued ones as processed.
  alSourceStop(slot.source);
  for (uint64_t i = 0; i < slot.queuedBuffers; ++i) {
    // If the unqueue fails this stays 0, which releaseAudioBuffer ignores because 0 is never
    // entered in buffersInUse.
    ALuint buffer = 0;
    alSourceUnqueueBuffers(slot.source, 1, &buffer);
    releaseAudioBuffer(buffer);
  }
  // A source stopped with buffers the count missed (an unqueue that failed) must not
  // keep them: its next play would hear them.
  alSourcei(slot.source, AL_BUFFER, AL_NONE);
  // Needs the old handle, so it runs before the handle is zeroed below. From here on
  // findAudioSource returns null for it.
  audio.audioHandleMap.erase(slot.handle);
  slot.stream.reset();
  slot.streamClip = nullptr;
  slot.streamPosition = 0;
  if (!slot.playlist.empty() && resourcesOnline.load()) {
    std::lock_guard resources(resourceMutex);
    // Gives back the reference appendAudioToSlot took for each entry; a clip listed twice is
    // released twice.
    for (Resource* entry : slot.playlist) releaseResource(entry);
  }
  slot.playlist.clear();
  slot.entryStates.clear();
  slot.formatFixed = false;
  // Null during shutdown, when shutdownAudioDevice has cleared it: the registry is then left alone
  // and the references are merely zeroed. A reference of 0 means that nothing is stored.
  if (lua_State* L = audio.audioLuaState) {
    if (slot.filterRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, slot.filterRef);
    if (slot.zonesRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, slot.zonesRef);
  }
  slot.filterRef = 0;
  slot.zonesRef = 0;
  dropFilterUser(slot);
  for (ALuint& sent : slot.sendSlots) sent = AL_EFFECTSLOT_NULL;  // resetSourceParameters unbinds them
  slot.free.exchange(1);
  slot.clampInner = 1;
  slot.paused = 0;
  // Mono at 48000 Hz only holds the place until admitClip takes the real format and rate from the
  // first loaded clip.
  slot.format = AL_FORMAT_MONO16;
  slot.rate = 48000;
  slot.volume = 1.0f;
  slot.queuedBytes = 0;
  slot.clipIndex = 0;
  slot.clipPosition = 0;
  slot.queuedBuffers = 0;
  slot.playedBefore = 0;
  slot.clipStart = 0;
  slot.queuedChunks.clear();
  slot.finalStart = 0;
  slot.priority = 0;
  slot.handle = 0;
  slot.length = 0.0;
  slot.loopMode = LOOP_NONE;
  slot.radialModel = 0;
  slot.finished = false;
  slot.spatialDirty = 1;
  resetSourceParameters(slot.source);
}

// Does nothing to a voice that is already free, so a repeated call costs only the test.
void resetAudioSource(AudioSourceSlot& slot) {
  if (slot.free.load()) return;
  resetAudioSourceNow(slot);
}

void resetAllAudioSources() {
  for (int i = 0; i < audio.voiceCount; ++i) resetAudioSource(audio.voiceSlots[i]);
}

// 0 stands for no play, which is why handles are counted from 1. A handle whose voice was reset or
// taken over gives null, so a caller can keep one past the end of its play.
AudioSourceSlot* findAudioSource(AudioHandle handle) {
  if (handle == 0) return nullptr;
  auto found = audio.audioHandleMap.find(handle);
  return found == audio.audioHandleMap.end() ? nullptr : found->second;
}

void appendAudioToSlot(AudioSourceSlot& slot, Resource* resource) {
  if (resourcesOnline.load()) takeResourceReference(resource);
  std::lock_guard lock(slot.mutex);
  // The playlist and entryStates grow together, since admitClip uses one index for both.
  slot.playlist.push_back(resource);
  slot.entryStates.push_back(CLIP_PENDING);
  // A voice that had run out but was not yet reaped goes on with the new entry, because
  // audioFrameUpdate only takes voices marked finished.
  slot.finished = false;
  // The resource's mutex is taken inside the slot's; code needing both must keep this order or
  // risk a deadlock. A clip that is not loaded yet leaves its entry pending.
  std::lock_guard clipLock(resource->mutex);
  // Nothing is queued past the playlist's end until the last fraction of a second of a
  // pass: the stream meets the new entry when the pass playing ends.
  if (auto* clip = static_cast<AudioClip*>(resource->loadedData)) admitClip(slot, slot.playlist.size() - 1, *clip);
}

// Decides once whether a loaded clip may join the play. The first one fixes format and rate, and
// later ones must match both, as OpenAL refuses to queue buffers of differing formats on one
// source: after a 44100 Hz mono clip, a 48000 Hz mono clip is refused. appendAudioToSlot calls it
// with both the slot's and the resource's mutex held.
bool admitClip(AudioSourceSlot& slot, size_t index, const AudioClip& clip) {
  uint8_t& state = slot.entryStates[index];
  // A decided entry keeps its verdict, so asking again neither repeats the warning nor adds the
  // clip's length twice.
  if (state != CLIP_PENDING) return state == CLIP_ADMITTED;
  if (!slot.formatFixed) {
    slot.formatFixed = true;
    slot.rate = clip.rate;
    // A play that started before its first clip had loaded ran as mono until now: the
    // stereo emulation must apply the volume it was given.
    if (slot.format.exchange(clip.format) != clip.format && isStereoFormat(clip.format)) slot.spatialDirty = 1;
  } else if (clip.format != slot.format.load() || clip.rate != slot.rate.load()) {
    state = CLIP_REFUSED;
    const Resource* resource = slot.playlist[index];
    logWarning(resource->kind + " " + resource->canonicalName + " left out of a play of " +
               (isStereoFormat(slot.format.load()) ? "stereo" : "mono") + " clips: it is " +
               (isStereoFormat(clip.format) ? "stereo" : "mono"));
    return false;
  }
  state = CLIP_ADMITTED;
  // The play's length is the sum of its admitted clips: 2.0 and then 3.5 make 5.5. Refused clips
  // add nothing.
  slot.length = slot.length.load() + clip.length;
  return true;
}

// Picks a voice by its free flag and priority. If the chosen one is still playing, the reset ends
// that play and its handle stops resolving. The voice comes back with its free flag still set, so
// until that is cleared another call may choose it again. Null means no voice could be had.
AudioSourceSlot* takeVoiceForPlay(uint8_t priority) {
  AudioSourceSlot* slots = audio.voiceSlots.get();
  const int chosen = chooseVoice(
      audio.voiceCount, priority, [slots](int i) { return slots[i].free.load() != 0; },
      [slots](int i) { return slots[i].priority; }, audio.voiceCount > 0 ? std::rand() : 0);
  if (chosen < 0) return nullptr;
  AudioSourceSlot& slot = slots[chosen];
  resetAudioSource(slot);
  return &slot;
}

// Reuses a free buffer before asking OpenAL for a new one, so the pool grows only to the largest
// number in use at once. Returns 0 when OpenAL cannot make one; that 0 is not recorded.
ALuint takeAudioBuffer() {
  std::lock_guard lock(audio.audioBufferPoolMutex);
  ALuint id = 0;
  if (!audio.buffersFree.empty()) {
    auto last = std::prev(audio.buffersFree.end());
    id = *last;
    audio.buffersFree.erase(last);
  } else {
    alGenBuffers(1, &id);
  }
  if (id != 0) audio.buffersInUse.insert(id);
  return id;
}

void releaseAudioBuffer(ALuint id) {
  std::lock_guard lock(audio.audioBufferPoolMutex);
  // Only an id that was in use moves to the free set, so releasing 0, an unknown id or the same id
  // twice changes nothing.
  if (audio.buffersInUse.erase(id) != 0) audio.buffersFree.insert(id);
}

void audioFrameUpdate() {
  renderLoopbackStep();
  giveFreedSlotsToZones();
  reapplyDirtyFilters();
  reapplyDirtyEffects();
  for (auto& [handle, slot] : audio.audioHandleMap) {
    std::lock_guard lock(slot->mutex);
    ALint state = AL_STOPPED;
    alGetSourcei(slot->source, AL_SOURCE_STATE, &state);
    // Both tests are needed. A source can stop because its queue ran dry while more is to come,
    // and a finished stream can still have queued buffers to play out.
    if (state != AL_PLAYING && state != AL_PAUSED && slot->finished) audio.reaped.push_back(slot);
  }
  // Done after the loop because a reset erases from the map being iterated and takes the slot
  // mutex the loop was holding.
  for (AudioSourceSlot* slot : audio.reaped) resetAudioSource(*slot);
  audio.reaped.clear();
}

void shutdownAudioDevice() {
  if (!audio.audioStarted) return;
  audio.audioRunning.exchange(0);
  // Joined before any source or buffer is deleted, since the thread may be working on them until
  // it ends.
  if (audio.audioThread.joinable()) audio.audioThread.join();
  audio.audioLuaState = nullptr;
  for (int i = audio.voiceCount - 1; i >= 0; --i) {
    AudioSourceSlot& slot = audio.voiceSlots[i];
    // The reset detaches the voice's buffers and moves them to the free set; OpenAL would refuse
    // to delete a buffer still attached to a source.
    resetAudioSource(slot);
    alDeleteSources(1, &slot.source);
  }
  audio.voiceSlots.reset();
  audio.voiceCount = 0;
  audio.audioHandleMap.clear();
  audio.nextAudioHandle = 1;
  {
    std::lock_guard lock(audio.audioBufferPoolMutex);
    for (ALuint id : audio.buffersFree) alDeleteBuffers(1, &id);
    for (ALuint id : audio.buffersInUse) alDeleteBuffers(1, &id);
    audio.buffersFree.clear();
    audio.buffersInUse.clear();
  }
  forgetAudioEfxState();
  closeLoopbackOutput();
  // A context must not be current when it is destroyed, and the device is closed only once its
  // context is gone.
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(audio.alContext);
  alcCloseDevice(audio.alDevice);
  audio.alContext = nullptr;
  audio.alDevice = nullptr;
  audio.audioStarted = false;
}

}  // namespace qv
