// The AudioSrc class: one play's properties, read from and written to its voice and the
// voice's OpenAL source; and the listener globals. No property raises for a wrong type
// or an expired play: getters answer the reset values, setters do nothing.

#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_efx.h"
#include "audio/audio_src_math.h"
#include "audio/lua_audio_parts.h"
#include "script/arg_checks.h"
#include "script/lua_numbers.h"

namespace qv {

AudioSourceSlot* voiceAt(lua_State* L, int index) {
  int isNumber = 0;
  const double value = lua_tonumberx(L, index, &isNumber);
  if (!isNumber) return nullptr;
  return findAudioSource(luaToInteger<AudioHandle>(value));
}

namespace {

// What an expired play answers for a number property (its value after a reset).
enum class Reset { Zero, One, FullCircle, Infinite };

constexpr float resetValue(Reset reset) {
  switch (reset) {
    case Reset::Zero: return 0.0f;
    case Reset::One: return 1.0f;
    case Reset::FullCircle: return 360.0f;
    case Reset::Infinite: return std::numeric_limits<float>::infinity();
  }
  return 0.0f;
}

float numberArg(lua_State* L, int index) { return float(lua_tonumber(L, index)); }

// Properties that are one OpenAL source parameter. Dirty ones re-run the stereo emulation.
template <ALenum Parameter, Reset Expired>
int getFloat(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  ALfloat value = resetValue(Expired);
  if (slot) alGetSourcef(slot->source, Parameter, &value);
  lua_pushnumber(L, value);
  return 1;
}

template <ALenum Parameter, bool Dirty>
int setFloat(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    if (guardSourcef(slot->source, Parameter, numberArg(L, 2)) && Dirty) slot->spatialDirty = 1;
  }
  return 0;
}

template <ALenum Parameter, bool Expired>
int getBool(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  ALint value = Expired;
  if (slot) alGetSourcei(slot->source, Parameter, &value);
  lua_pushboolean(L, value != AL_FALSE);
  return 1;
}

template <ALenum Parameter, bool Dirty>
int setBool(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    alSourcei(slot->source, Parameter, lua_toboolean(L, 2) ? AL_TRUE : AL_FALSE);
    if (Dirty) slot->spatialDirty = 1;
  }
  return 0;
}

template <ALenum Parameter>
int getVector(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  ALfloat v[3] = {0, 0, 0};
  if (slot) alGetSourcefv(slot->source, Parameter, v);
  pushVector(L, v[0], v[1], v[2]);
  return 1;
}

void readVectorOrZero(lua_State* L, int index, ALfloat out[3]) {
  double x = 0, y = 0, z = 0;
  if (lua_istable(L, index)) readVectorArg(L, index, &x, &y, &z);
  out[0] = float(x);
  out[1] = float(y);
  out[2] = float(z);
}

template <ALenum Parameter, bool Dirty>
int setVector(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    ALfloat v[3];
    readVectorOrZero(L, 2, v);
    if (guardSourcefv(slot->source, Parameter, v, 3) && Dirty) slot->spatialDirty = 1;
  }
  return 0;
}

int getVolume(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  if (!slot) {
    lua_pushnumber(L, 1);
  } else if (isStereoFormat(slot->format.load())) {
    lua_pushnumber(L, slot->volume.load());
  } else {
    ALfloat gain = 1;
    alGetSourcef(slot->source, AL_GAIN, &gain);
    lua_pushnumber(L, gain);
  }
  return 1;
}

// The voice keeps the requested volume whatever its format: a clip still loading plays as
// mono until the streaming thread meets it, and when it turns out to be stereo the stereo
// emulation must start from what was asked, not from full volume.
int setVolume(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  const float volume = numberArg(L, 2);
  if (!slot || !sourceAccepts(AL_GAIN, volume)) return 0;
  slot->volume = volume;
  if (isStereoFormat(slot->format.load()))
    slot->spatialDirty = 1;
  else
    alSourcef(slot->source, AL_GAIN, volume);
  return 0;
}

uint32_t low32(lua_State* L, int index) {
  return uint32_t(uint64_t(luaToInteger<int64_t>(lua_tonumber(L, index))) & 0xFFFFFFFFu);
}

int getLoop(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushnumber(L, slot ? slot->loopMode.load() : 0);
  return 1;
}

// The new mode applies at the end of the pass playing: the stream decides what follows a
// pass only in its last fraction of a second.
int setLoop(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    const uint32_t mode = low32(L, 2);
    slot->loopMode = mode;
    if (mode == LOOP_ALL || mode == LOOP_FINAL) resumeLoopAtTheEnd(*slot);
  }
  return 0;
}

void applyDistanceModel(AudioSourceSlot& slot) {
  alSourcei(slot.source, AL_DISTANCE_MODEL, distanceModelFor(slot.radialModel.load(), slot.clampInner.load() != 0));
  slot.spatialDirty = 1;
}

int getRadialModel(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushinteger(L, slot ? slot->radialModel.load() : 0);
  return 1;
}

int setRadialModel(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    slot->radialModel = low32(L, 2);
    applyDistanceModel(*slot);
  }
  return 0;
}

int getClampInner(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushboolean(L, slot ? slot->clampInner.load() != 0 : 1);
  return 1;
}

int setClampInner(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    slot->clampInner = lua_toboolean(L, 2) ? 1 : 0;
    applyDistanceModel(*slot);
  }
  return 0;
}

int getDirection(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  ALfloat v[3] = {0, 0, 0};
  if (slot) alGetSourcefv(slot->source, AL_DIRECTION, v);
  lua_pushnumber(L, directionAngle(v[0], v[1]));
  return 1;
}

int setDirection(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) {
    const float a = numberArg(L, 2);
    const ALfloat v[3] = {std::cos(a), std::sin(a), 0.0f};  // NaN for an infinite angle
    guardSourcefv(slot->source, AL_DIRECTION, v, 3);
  }
  return 0;
}

int getLength(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushnumber(L, slot ? slot->length.load() : 0.0);
  return 1;
}

int getOffset(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  if (!slot) {
    lua_pushnumber(L, 0);
    return 1;
  }
  // Both halves under the voice's mutex: the streaming thread unqueues a played buffer
  // under it, which moves a buffer's length from the source's offset into the time played
  // before the queue. Read across such a step, the sum would go back by one buffer.
  double before = 0, finalLength = 0;
  ALdouble values[2] = {0, 0};
  {
    std::lock_guard lock(slot->mutex);
    efxEntryPoints.getSourcedvSOFT(slot->source, AL_SEC_OFFSET_LATENCY_SOFT, values);
    // The source's offset runs over its queue: the buffer it falls in, oldest first, says
    // which clip plays and where, whatever was appended or looped since.
    if (!slot->queuedChunks.empty()) {
      double into = std::max(0.0, values[0]);
      for (const QueuedChunk& queued : slot->queuedChunks) {
        if (into < queued.seconds) {
          lua_pushnumber(L, queued.start + into);
          return 1;
        }
        into -= queued.seconds;
      }
      const QueuedChunk& last = slot->queuedChunks.back();
      lua_pushnumber(L, last.start + last.seconds);
      return 1;
    }
    // Nothing queued: a play not started yet or at its end.
    before = slot->playedBefore;
    if (slot->loopMode.load() == LOOP_FINAL && !slot->playlist.empty() && slot->entryStates.back() == CLIP_ADMITTED) {
      Resource* last = slot->playlist.back();
      std::lock_guard clipLock(last->mutex);
      if (auto* clip = static_cast<AudioClip*>(last->loadedData)) finalLength = clip->length;
    }
  }
  lua_pushnumber(L, playlistOffset(values[0] + before, slot->length.load(), finalLength));
  return 1;
}

// Accepted and dropped: a play's position follows its queue, not a script's request.
int setOffset(lua_State*) { return 0; }

int getPaused(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushboolean(L, slot ? slot->paused.load() != 0 : 0);
  return 1;
}

int setPaused(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) slot->paused = lua_toboolean(L, 2) ? 1 : 0;
  return 0;
}

int getExpired(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushboolean(L, !slot || slot->free.load() != 0);
  return 1;
}

int setExpired(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  if (slot && lua_toboolean(L, 2)) resetAudioSource(*slot);
  return 0;
}

int getPriority(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  lua_pushnumber(L, slot ? slot->priority : 0);
  return 1;
}

int setPriority(lua_State* L) {
  if (AudioSourceSlot* slot = voiceAt(L, 1)) slot->priority = uint8_t(low32(L, 2) & 0xFF);
  return 0;
}

}  // namespace

void describeAudioSrc(ClassDescriptor& d) {
  addClassProperty(d, "volume", getVolume, setVolume);
  addClassProperty(d, "pitch", getFloat<AL_PITCH, Reset::One>, setFloat<AL_PITCH, false>);
  addClassProperty(d, "loop", getLoop, setLoop);
  addClassProperty(d, "relativeToListener", getBool<AL_SOURCE_RELATIVE, false>, setBool<AL_SOURCE_RELATIVE, true>);
  addClassProperty(d, "position", getVector<AL_POSITION>, setVector<AL_POSITION, true>);
  addClassProperty(d, "radialVolumeModel", getRadialModel, setRadialModel);
  addClassProperty(d, "innerRadius", getFloat<AL_REFERENCE_DISTANCE, Reset::One>, setFloat<AL_REFERENCE_DISTANCE, true>);
  addClassProperty(d, "outerRadius", getFloat<AL_MAX_DISTANCE, Reset::Infinite>, setFloat<AL_MAX_DISTANCE, true>);
  addClassProperty(d, "clampInnerRadiusVolume", getClampInner, setClampInner);
  addClassProperty(d, "radiusScale", getFloat<AL_ROLLOFF_FACTOR, Reset::One>, setFloat<AL_ROLLOFF_FACTOR, true>);
  addClassProperty(d, "airAbsorb", getFloat<AL_AIR_ABSORPTION_FACTOR, Reset::Zero>,
                   setFloat<AL_AIR_ABSORPTION_FACTOR, false>);
  addClassProperty(d, "direction", getDirection, setDirection);
  addClassProperty(d, "innerArc", getFloat<AL_CONE_INNER_ANGLE, Reset::FullCircle>, setFloat<AL_CONE_INNER_ANGLE, false>);
  addClassProperty(d, "outerArc", getFloat<AL_CONE_OUTER_ANGLE, Reset::FullCircle>, setFloat<AL_CONE_OUTER_ANGLE, false>);
  addClassProperty(d, "outerArcVolume", getFloat<AL_CONE_OUTER_GAIN, Reset::Zero>, setFloat<AL_CONE_OUTER_GAIN, false>);
  addClassProperty(d, "useOuterArcFilter", getBool<AL_DIRECT_FILTER_GAINHF_AUTO, true>,
                   setBool<AL_DIRECT_FILTER_GAINHF_AUTO, false>);
  addClassProperty(d, "outerArcHighVolume", getFloat<AL_CONE_OUTER_GAINHF, Reset::One>,
                   setFloat<AL_CONE_OUTER_GAINHF, false>);
  addClassProperty(d, "velocity", getVector<AL_VELOCITY>, setVector<AL_VELOCITY, false>);
  addClassProperty(d, "minVolume", getFloat<AL_MIN_GAIN, Reset::Zero>, setFloat<AL_MIN_GAIN, false>);
  addClassProperty(d, "maxVolume", getFloat<AL_MAX_GAIN, Reset::One>, setFloat<AL_MAX_GAIN, false>);
  // AL_SOFT_direct_channels_remix's AL_REMIX_UNMATCHED_SOFT does not exist in this OpenAL;
  // AL_TRUE of AL_SOFT_direct_channels is the nearest behaviour.
  addClassProperty(d, "multiChannelDirect", getBool<AL_DIRECT_CHANNELS_SOFT, false>,
                   setBool<AL_DIRECT_CHANNELS_SOFT, false>);
  addClassProperty(d, "filter", luaGetSrcFilter, luaSetSrcFilter);
  addClassProperty(d, "zones", luaGetSrcZones, luaSetSrcZones);
  addClassProperty(d, "zoneRadiusScale", getFloat<AL_ROOM_ROLLOFF_FACTOR, Reset::Zero>,
                   setFloat<AL_ROOM_ROLLOFF_FACTOR, false>);
  addClassProperty(d, "zoneUseRadiusArcVolume", getBool<AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, true>,
                   setBool<AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, false>);
  addClassProperty(d, "zoneUseOuterArcFilter", getBool<AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, true>,
                   setBool<AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, false>);
  addClassProperty(d, "length", getLength, nullptr);
  addClassProperty(d, "offset", getOffset, setOffset);
  addClassProperty(d, "isPaused", getPaused, setPaused);
  addClassProperty(d, "isExpired", getExpired, setExpired);
  addClassProperty(d, "priority", getPriority, setPriority);
  addClassMethodAlias(d, "Append", "appendAudio");
  addClassMethodAlias(d, "Stop", "stopAudio");
}

int luaSetGameVolume(lua_State* L) {
  guardListenerf(AL_GAIN, numberArg(L, 1));
  return 0;
}

int luaSetListenerPosition(lua_State* L) {
  ALfloat v[3];
  readVectorOrZero(L, 1, v);
  if (!guardListenerfv(AL_POSITION, v, 3)) return 0;
  for (auto& [handle, slot] : audio.audioHandleMap) slot->spatialDirty = 1;
  return 0;
}

int luaSetListenerOrientation(lua_State* L) {
  ALfloat v[6];
  readVectorOrZero(L, 1, v);
  readVectorOrZero(L, 2, v + 3);
  guardListenerfv(AL_ORIENTATION, v, 6);
  return 0;
}

int luaSetListenerVelocity(lua_State* L) {
  ALfloat v[3];
  readVectorOrZero(L, 1, v);
  guardListenerfv(AL_VELOCITY, v, 3);
  return 0;
}

// The zones' reverbs depend on the speed of sound x the metres per unit (their decay-HF
// limit): they are loaded again with the new value.
int luaSetSpeedOfSound(lua_State* L) {
  if (guardSpeedOfSound(numberArg(L, 1))) reloadZoneEffects();
  return 0;
}

int luaSetDopplerFactor(lua_State* L) {
  guardDopplerFactor(numberArg(L, 1));
  return 0;
}

int luaSetAirAbsorbScale(lua_State* L) {
  if (guardListenerf(AL_METERS_PER_UNIT, numberArg(L, 1))) reloadZoneEffects();
  return 0;
}

}  // namespace qv
