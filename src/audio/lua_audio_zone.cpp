// AudioZone objects (auxiliary effect slots) and the AudioSrc property that routes a
// voice's sends into zones.

#include <AL/efx.h>

#include <new>
#include <string>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_efx.h"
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
  auto* effect = static_cast<AudioEffect*>(checkObjectHandle(L, 2, audioEffectHandleName, 2));
  // A handle kept past its finaliser points at no effect any more.
  if (!effect) raiseScriptError(L, EfxRecordKind<AudioEffect>::invalidMessage);
  loadZoneEffect(*zone, *effect);
  replaceRegistryValue(L, zone->effectRef, 2);
  effect->zoneIds.insert(zone->zoneId);
  return 0;
}

int getVolume(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  ALfloat gain = 0;
  efxEntryPoints.getAuxiliaryEffectSlotf(zone->slotId, AL_EFFECTSLOT_GAIN, &gain);
  lua_pushnumber(L, gain);
  return 1;
}

// OpenAL keeps the old gain for one outside [0, 1]; NaN never reaches it.
int setVolume(lua_State* L) {
  const float gain = float(lua_tonumber(L, 2));
  AudioZone* zone = zoneAt(L, 1);
  if (zone && isUnitGain(gain)) efxEntryPoints.auxiliaryEffectSlotf(zone->slotId, AL_EFFECTSLOT_GAIN, gain);
  return 0;
}

int getAutoPosition(lua_State* L) {
  AudioZone* zone = zoneAt(L, 1);
  if (!zone) return 0;
  ALint on = 0;
  efxEntryPoints.getAuxiliaryEffectSloti(zone->slotId, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, &on);
  lua_pushboolean(L, on != 0);
  return 1;
}

int setAutoPosition(lua_State* L) {
  if (AudioZone* zone = zoneAt(L, 1))
    efxEntryPoints.auxiliaryEffectSloti(zone->slotId, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, lua_toboolean(L, 2) ? 1 : 0);
  return 0;
}

int finalizeZone(lua_State* L) {
  int isNumber = 0;
  const double id = lua_tonumberx(L, 1, &isNumber);
  if (!isNumber) return 0;
  auto found = audioEfx.audioZoneMap.find(luaToZoneId(id));
  if (found == audioEfx.audioZoneMap.end()) return 0;
  AudioZone* zone = found->second;
  if (zone->effectRef != 0) luaL_unref(L, LUA_REGISTRYINDEX, zone->effectRef);
  alGetError();
  if (zone->slotId != 0) efxEntryPoints.deleteAuxiliaryEffectSlots(1, &zone->slotId);
  // OpenAL refuses to delete a slot a source still sends to; it stays allocated.
  if (alGetError() != AL_NO_ERROR) logWarning("AudioEnv slowdown");
  audioEfx.audioZoneMap.erase(found);
  delete zone;
  return 0;
}

int luaMakeAudioZone(lua_State* L) {
  lua_settop(L, 1);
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

// An entry whose zone value is no AudioZone, or a zone OpenAL gave no effect slot (past
// the device's slots), binds its send to no slot: nothing of the sound reaches a zone
// through it, so the script hears of it, once per place.
void warnEntryWithoutZone(lua_State* L, int position, bool zoneWithoutSlot) {
  // The place's colon would stand for the tag: the line carries it itself.
  std::string text = "WARNING: " + scriptErrorPrefix(L) + "entry " + std::to_string(position) + " of the list " +
                     (zoneWithoutSlot ? "names an AudioZone that has no effect slot (a game's first 64 zones have one)"
                                      : "names no AudioZone (an entry is a zone, {zone, filter} or {zone = z, filter = f})") +
                     "; its send feeds no zone";
  if (audioEfx.zoneEntryWarnings.insert(text).second) logWarning(text);
}

// Binds the voice's sends in list order; an entry whose filter is no AudioFilter raises,
// after the sends before it were bound, and the list is then not stored. The list
// replaces the sends: those past its last entry are unbound.
int luaSetSrcZones(lua_State* L) {
  AudioSourceSlot* slot = voiceAt(L, 1);
  if (!slot) return 0;
  lua_settop(L, 2);
  int send = 0;
  if (isPlainTable(L, 2)) {
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
      const int entry = lua_gettop(L);
      pushEntryPart(L, entry, 1, "zone");
      const ALuint zoneSlot = zoneSlotOf(L, -1);
      if (zoneSlot == AL_EFFECTSLOT_NULL) warnEntryWithoutZone(L, send + 1, isZoneObject(L, -1));
      pushEntryPart(L, entry, 2, "filter");
      ALuint filterId = AL_FILTER_NULL;
      if (!lua_isnil(L, -1)) {
        auto* f = static_cast<AudioFilter*>(checkObjectHandle(L, -1, audioFilterHandleName, 2));
        filterId = f->filterId;
        f->userHandles.insert(slot->handle);
      }
      alSource3i(slot->source, AL_AUXILIARY_SEND_FILTER, ALint(zoneSlot), send, ALint(filterId));
      ++send;
      lua_settop(L, entry - 1);  // the key stays for lua_next
    }
  }
  for (; send < audio.auxSendCount; ++send)
    alSource3i(slot->source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, send, AL_FILTER_NULL);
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
