// AudioZone objects (auxiliary effect slots) and the AudioSrc property that routes a
// voice's sends into zones.

#include <AL/efx.h>

#include <new>
#include <string>
#include <vector>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_efx.h"
#include "audio/audio_object_checks.h"
#include "audio/lua_audio_parts.h"
#include "audio/lua_efx_records.h"
#include "core/log.h"
#include "script/arg_checks.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "script/script_place.h"

namespace qv {
namespace {

AudioZone* zoneAt(lua_State* L, int index) {
  int isNumber = 0;
  const double id = lua_tonumberx(L, index, &isNumber);
  if (!isNumber) return nullptr;
  auto found = audioEfx.audioZoneMap.find(luaToZoneId(id));
  return found == audioEfx.audioZoneMap.end() ? nullptr : found->second;
}

int getEffect(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  pushRegistryValue(L, zone->effectRef);
  return 1;
}

int setEffect(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  auto* effect = static_cast<AudioEffect*>(checkAudioObject(L, 2, AudioObjectKind::Effect, "effect"));
  // A handle kept past its finaliser points at no effect any more.
  if (!effect) raiseScriptError(L, EfxRecordKind<AudioEffect>::invalidMessage);
  loadZoneEffect(*zone, *effect);
  replaceRegistryValue(L, zone->effectRef, 2);
  effect->zoneIds.insert(zone->zoneId);
  return 0;
}

// A zone without a slot reads what was set on it, as a new zone reads 1 and true.
int getVolume(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  ALfloat gain = zone->volume;
  if (zone->slotId != AL_EFFECTSLOT_NULL)
    efxEntryPoints.getAuxiliaryEffectSlotf(zone->slotId, AL_EFFECTSLOT_GAIN, &gain);
  lua_pushnumber(L, gain);
  return 1;
}

// OpenAL keeps the old gain for one outside [0, 1]; NaN never reaches it.
int setVolume(lua_State* L) {
  const float gain = float(lua_tonumber(L, 2));
  AudioZone* zone = zoneAt(L, 1);
  if (!zone || !isUnitGain(gain)) return 0;
  zone->volume = gain;
  if (zone->slotId != AL_EFFECTSLOT_NULL) efxEntryPoints.auxiliaryEffectSlotf(zone->slotId, AL_EFFECTSLOT_GAIN, gain);
  return 0;
}

int getAutoPosition(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  ALint on = zone->autoPosition ? 1 : 0;
  if (zone->slotId != AL_EFFECTSLOT_NULL)
    efxEntryPoints.getAuxiliaryEffectSloti(zone->slotId, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, &on);
  lua_pushboolean(L, on != 0);
  return 1;
}

int setAutoPosition(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  zone->autoPosition = lua_toboolean(L, 2) != 0;
  if (zone->slotId != AL_EFFECTSLOT_NULL)
    efxEntryPoints.auxiliaryEffectSloti(zone->slotId, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, zone->autoPosition ? 1 : 0);
  return 0;
}

// A list the script no longer holds, or edited after it was set, can leave sends bound to
// the zone's slot: they are unbound first, or the effect would go on sounding and OpenAL
// would refuse to delete the slot, which would then be lost for the rest of the run.
int finalizeZone(lua_State* L) {
  int isNumber = 0;
  const double id = lua_tonumberx(L, 1, &isNumber);
  if (!isNumber) return 0;
  auto found = audioEfx.audioZoneMap.find(luaToZoneId(id));
  if (found == audioEfx.audioZoneMap.end()) return 0;
  AudioZone* zone = found->second;
  if (zone->effectRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, zone->effectRef);
  alGetError();
  if (zone->slotId != AL_EFFECTSLOT_NULL) {
    unbindSendsInto(zone->slotId);
    efxEntryPoints.deleteAuxiliaryEffectSlots(1, &zone->slotId);
    if (alGetError() != AL_NO_ERROR)
      logWarning("AudioEnv slowdown");
    else
      ++audioEfx.freedZoneSlots;  // a zone made while every slot was taken gets it at the next step
  }
  audioEfx.audioZoneMap.erase(found);
  delete zone;
  return 0;
}

int luaMakeAudioZone(lua_State* L) {
  lua_settop(L, 1);
  // Checked here, where the message can name makeAudioZone's one argument (the shell's
  // setter would name its own second).
  if (!lua_isnil(L, 1)) checkAudioObject(L, 1, AudioObjectKind::Effect, "argument 1 of makeAudioZone");
  lua_createtable(L, 0, 1);  // the shell: {effect = argument 1}
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, "effect");
  const int shell = lua_gettop(L);
  // The map holds an entry only with its record: an allocation failure enters nothing.
  auto* zone = new AudioZone;
  efxEntryPoints.genAuxiliaryEffectSlots(1, &zone->slotId);
  zone->zoneId = audioEfx.nextZoneId;
  try {
    audioEfx.audioZoneMap[zone->zoneId] = zone;
  } catch (...) {
    efxEntryPoints.deleteAuxiliaryEffectSlots(1, &zone->slotId);
    delete zone;
    throw;
  }
  lua_pushnumber(L, double(audioEfx.nextZoneId));
  ++audioEfx.nextZoneId;
  newClassInstance(L, "AudioZone", shell);
  return 1;
}

constexpr LuaGlobal zoneGlobals[] = {{"makeAudioZone", luaMakeAudioZone}};

}  // namespace

int luaGetSrcZones(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  pushRegistryValue(L, slot ? slot->zonesRef : 0);
  return 1;
}

// An entry whose zone value is no AudioZone, or a zone OpenAL gave no effect slot (64
// zones alive at once have one), binds its send to no slot: nothing of the sound reaches
// a zone through it, so the script hears of it, once per place.
void warnEntryWithoutZone(lua_State* L, int position, bool zoneWithoutSlot) {
  // The place's colon would stand for the tag: the line carries it itself.
  std::string text =
      "WARNING: " + scriptErrorPrefix(L) + "entry " + std::to_string(position) + " of the list " +
      (zoneWithoutSlot ? "names an AudioZone that has no effect slot (64 zones alive at once have one; it gets one "
                         "at the step after another zone is collected, and this send feeds it then)"
                       : "names no AudioZone (an entry is a zone, {zone, filter} or {zone = z, filter = f})") +
      "; its send feeds no zone";
  if (audioEfx.zoneEntryWarnings.insert(text).second) logWarning(text);
}

namespace {

struct ZoneSend {
  ALuint slot = AL_EFFECTSLOT_NULL;
  AudioFilter* filter = nullptr;
  bool zoneWithoutSlot = false;  // an AudioZone that has no slot (else: no zone at all)
};

}  // namespace

// Every entry is read and its filter checked before anything is bound: an entry whose
// filter is no AudioFilter raises, and the sends, the zones they feed and the list stored
// stay as they were. The list then replaces the sends in list order: those past its last
// entry are unbound.
int luaSetSrcZones(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  if (!slot) return 0;
  lua_settop(L, 2);
  std::vector<ZoneSend> sends;
  forEachZonesEntry(L, 2, [&sends](lua_State* state, int entry) {
    ZoneSend send;
    pushEntryPart(state, entry, 1, "zone");
    send.slot = zoneSlotOf(state, -1);
    send.zoneWithoutSlot = send.slot == AL_EFFECTSLOT_NULL && isZoneObject(state, -1);
    lua_pop(state, 1);
    pushEntryPart(state, entry, 2, "filter");
    if (!lua_isnil(state, -1)) {
      send.filter = static_cast<AudioFilter*>(checkAudioObject(
          state, -1, AudioObjectKind::Filter, "the filter of entry " + std::to_string(sends.size() + 1) + " of zones"));
      // A handle kept past its finaliser points at no filter any more.
      if (!send.filter) raiseScriptError(state, EfxRecordKind<AudioFilter>::invalidMessage);
    }
    lua_pop(state, 1);
    sends.push_back(send);
  });
  int send = 0;
  for (const ZoneSend& s : sends) {
    if (s.slot == AL_EFFECTSLOT_NULL) warnEntryWithoutZone(L, send + 1, s.zoneWithoutSlot);
    if (s.filter) addFilterUser(*s.filter, *slot);
    if (send < audio.auxSendCount) bindSend(*slot, send, s.slot, s.filter ? s.filter->filterId : AL_FILTER_NULL);
    ++send;
  }
  for (; send < audio.auxSendCount; ++send) bindSend(*slot, send, AL_EFFECTSLOT_NULL, AL_FILTER_NULL);
  replaceRegistryValue(L, slot->zonesRef, 2);
  return 0;
}

void registerAudioZoneApi(lua_State* L) {
  registerLuaGlobals(L, zoneGlobals);
  runProtected(L, 0, 0, [](lua_State* state) {
    ClassDescriptor d;
    d.name = "AudioZone";
    addClassProperty(d, "effect", getEffect, setEffect);
    addClassProperty(d, "volume", getVolume, setVolume);
    addClassProperty(d, "autoPosition", getAutoPosition, setAutoPosition);
    d.finaliser = finalizeZone;
    buildClassMetatable(d, state);
    destroyClassDescriptor(d);
    return 0;
  });
}

}  // namespace qv
