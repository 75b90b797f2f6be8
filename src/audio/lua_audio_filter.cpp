// AudioFilter objects and the AudioSrc property that puts one on a voice's direct path.

#include <AL/efx.h>

#include <cmath>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_efx.h"
#include "audio/audio_object_checks.h"
#include "audio/lua_audio_parts.h"
#include "audio/lua_efx_records.h"
#include "core/log.h"
#include "script/arg_checks.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "script/script_place.h"

namespace qv {
namespace {

AudioFilter* filterArg(lua_State* L) { return efxRecordArg<AudioFilter>(L); }

// A stored volume goes to OpenAL clamped to [0, 1]; a NaN, which no clamp mends, is not
// sent and OpenAL keeps the old gain.
void sendVolume(const AudioFilter& f, ALenum parameter, float value) {
  const float clamped = clampUnit(value);
  if (isUnitGain(clamped)) efxEntryPoints.filterf(f.filterId, parameter, clamped);
}

void sendTypeVolumes(AudioFilter& f) {
  auto send = [&](ALenum parameter, float value) { sendVolume(f, parameter, value); };
  switch (f.type) {
    case AL_FILTER_BANDPASS:
      send(AL_BANDPASS_GAIN, f.volume);
      send(AL_BANDPASS_GAINHF, f.highVolume);
      send(AL_BANDPASS_GAINLF, f.lowVolume);
      break;
    case AL_FILTER_HIGHPASS:
      send(AL_HIGHPASS_GAIN, f.volume);
      send(AL_HIGHPASS_GAINLF, f.lowVolume);
      break;
    case AL_FILTER_LOWPASS:
      send(AL_LOWPASS_GAIN, f.volume);
      send(AL_LOWPASS_GAINHF, f.highVolume);
      break;
    default: break;
  }
}

enum class FilterVolume { Overall, High, Low };

// The OpenAL parameter a volume feeds under the filter's type, or 0 when the type does
// not use it.
ALenum volumeParameter(int32_t type, FilterVolume which) {
  switch (type) {
    case AL_FILTER_LOWPASS:
      return which == FilterVolume::Overall ? AL_LOWPASS_GAIN : which == FilterVolume::High ? AL_LOWPASS_GAINHF : 0;
    case AL_FILTER_HIGHPASS:
      return which == FilterVolume::Overall ? AL_HIGHPASS_GAIN : which == FilterVolume::Low ? AL_HIGHPASS_GAINLF : 0;
    case AL_FILTER_BANDPASS:
      return which == FilterVolume::Overall ? AL_BANDPASS_GAIN
             : which == FilterVolume::High  ? AL_BANDPASS_GAINHF
                                            : AL_BANDPASS_GAINLF;
    default: return 0;
  }
}

int getType(lua_State* L) {
  lua_pushnumber(L, filterArg(L)->type);
  return 1;
}

int setType(lua_State* L) {
  AudioFilter* f = filterArg(L);
  const int32_t type = luaToInteger<int32_t>(lua_tonumber(L, 2));
  if (type == f->type) return 0;
  f->type = type;
  efxEntryPoints.filteri(f->filterId, AL_FILTER_TYPE, type);
  sendTypeVolumes(*f);
  audioEfx.dirtyAudioFilters.insert(f);
  return 0;
}

float& volumeField(AudioFilter& f, FilterVolume which) {
  return which == FilterVolume::Overall ? f.volume : which == FilterVolume::High ? f.highVolume : f.lowVolume;
}

template <FilterVolume Which>
int getVolume(lua_State* L) {
  lua_pushnumber(L, volumeField(*filterArg(L), Which));
  return 1;
}

template <FilterVolume Which>
int setVolume(lua_State* L) {
  AudioFilter* f = filterArg(L);
  const float value = float(lua_tonumber(L, 2));
  float& stored = volumeField(*f, Which);
  if (value == stored) return 0;  // NaN never equals: always a change
  stored = value;
  if (ALenum parameter = volumeParameter(f->type, Which)) sendVolume(*f, parameter, value);
  audioEfx.dirtyAudioFilters.insert(f);
  return 0;
}

// makeAudioEffect takes its type as the argument, so makeAudioFilter(FILTER_LOWPASS) is the
// likeliest first call; it would make a band-pass filter without a word. Anything but a
// table in the table's place (a number, a truth value, a name such as "lowpass") is said,
// the filter still made as before.
void warnIfNoShell(lua_State* L) {
  const int type = lua_type(L, 1);
  if (type == LUA_TNONE || type == LUA_TNIL || type == LUA_TTABLE) return;
  const char* constant = nullptr;
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, 1, &isInteger);
  if (type == LUA_TNUMBER && isInteger) constant = filterConstantName(value);
  const std::string given = constant ? std::string(constant) : std::string("a '") + luaL_typename(L, 1) + "'";
  const std::string wanted = std::string("{type = ") + (constant && value != 0 ? constant : "FILTER_LOWPASS") + "}";
  // The place's colon would stand for the tag: the line carries it itself.
  logWarning("WARNING: " + scriptErrorPrefix(L) + "given " + given +
             ", not a table of properties: the filter made is a band-pass one; the type goes in the table, "
             "makeAudioFilter(" + wanted + ")");
}

int luaMakeAudioFilter(lua_State* L) {
  warnIfNoShell(L);
  const bool withShell = lua_istable(L, 1);  // read before the record is pushed above it
  if (!pushNewEfxRecord<AudioFilter>(L, AL_FILTER_BANDPASS)) {
    lua_pushnil(L);
    return 1;
  }
  newClassInstance(L, "AudioFilter", withShell ? 1 : 0);
  return 1;
}

constexpr LuaGlobal filterGlobals[] = {{"makeAudioFilter", luaMakeAudioFilter}};

}  // namespace

int luaGetSrcFilter(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  pushRegistryValue(L, slot ? slot->filterRef : 0);
  return 1;
}

// nil takes the filter off the direct path, as nil unbinds the zone sends.
int luaSetSrcFilter(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  if (!slot) return 0;
  if (lua_isnoneornil(L, 2)) {
    alSourcei(slot->source, AL_DIRECT_FILTER, AL_FILTER_NULL);
    if (slot->filterRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, slot->filterRef);
    slot->filterRef = 0;
    return 0;
  }
  auto* f = static_cast<AudioFilter*>(checkAudioObject(L, 2, AudioObjectKind::Filter, "filter"));
  // A handle kept past its finaliser points at no filter any more.
  if (!f) raiseScriptError(L, EfxRecordKind<AudioFilter>::invalidMessage);
  alSourcei(slot->source, AL_DIRECT_FILTER, ALint(f->filterId));
  replaceRegistryValue(L, slot->filterRef, 2);
  addFilterUser(*f, *slot);
  return 0;
}

void registerAudioFilterApi(lua_State* L) {
  registerLuaGlobals(L, filterGlobals);
  runProtected(L, 0, 0, [](lua_State* state) {
    ClassDescriptor d;
    d.name = "AudioFilter";
    addClassProperty(d, "type", getType, setType);
    addClassProperty(d, "volume", getVolume<FilterVolume::Overall>, setVolume<FilterVolume::Overall>);
    addClassProperty(d, "highVolume", getVolume<FilterVolume::High>, setVolume<FilterVolume::High>);
    addClassProperty(d, "lowVolume", getVolume<FilterVolume::Low>, setVolume<FilterVolume::Low>);
    buildClassMetatable(d, state);
    destroyClassDescriptor(d);
    return 0;
  });
}

}  // namespace qv
