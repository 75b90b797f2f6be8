/*
 * Keeps what OpenAL copied from filters and effects in step with the Lua objects they came from. A
 * voice's sends follow its zones list: the list is walked in send order, and an entry uses up a
 * send number even when nothing is bound for it. The users of a filter and the zones of an effect
 * are only candidates, so the reapply functions read the registry references again and drop those
 * that have moved on. Zones waiting for a slot get one in giveFreedSlotsToZones, which loads their
 * effect and binds their sends through the same helpers. The update steps read Lua values under
 * runProtected, because those reads can run metamethods and raise.
 */
#include "audio/audio_efx.h"

#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_object_checks.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/protected_call.h"

namespace qv {

AudioEfxState audioEfx;

// NaN fails both comparisons and so reaches the last return; -0.2 gives 0 and 1.5 gives 1.
float clampUnit(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

namespace {

// The type name is compared before the pointer is handed out because the callers cast it without a
// further check. An effect's handle where a filter is wanted gives null.
void* recordOfHandle(lua_State* L, int index, const char* typeName) {
  ObjectHandle* handle = toHandle(L, index);
  if (!handle || !handle->typeName || std::strcmp(handle->typeName, typeName) != 0) return nullptr;
  return handle->pointer;
}

// Pushes the "V_" of the value at `index` (with metamethods), or nil for a non-table.
void pushObjectValue(lua_State* L, int index) {
  if (lua_istable(L, index))
    lua_getfield(L, index, "V_");
  else
    lua_pushnil(L);
}

}  // namespace

bool isZoneObject(lua_State* L, int index) {
  // When there is no metatable lua_getmetatable pushes nothing, so this early return leaves the
  // stack as it was. The class name is then read raw, which runs no metamethod.
  if (!lua_istable(L, index) || !lua_getmetatable(L, index)) return false;
  lua_pushliteral(L, "_CLASSNM");
  lua_rawget(L, -2);
  const bool zone = lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "AudioZone") == 0;
  lua_pop(L, 2);
  return zone;
}

// Each path pushes exactly one value, so a caller can pop one whatever the entry was.
void pushEntryPart(lua_State* L, int entry, int element, const char* name) {
  if (!lua_istable(L, entry)) {
    lua_pushnil(L);
    return;
  }
  // A bare zone is the entry {zone}: itself as the zone, no filter.
  if (isZoneObject(L, entry)) {
    if (element == 1)
      lua_pushvalue(L, entry);
    else
      lua_pushnil(L);
    return;
  }
  // The entry {z, f} is answered by this raw read. For {zone = z, filter = f} the raw read gives
  // nil, which has to come off the stack before the field is pushed in its place.
  if (lua_rawgeti(L, entry, element) != LUA_TNIL) return;
  lua_pop(L, 1);
  lua_getfield(L, entry, name);
}

void pushRegistryValue(lua_State* L, int32_t ref) {
  if (ref != 0)
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  else
    lua_pushnil(L);
}

// A stored nil makes `ref` LUA_REFNIL, which is not 0: tests for a set reference pass, and the
// registry then reads back nil. The old reference can go first because the new value is held by
// the stack, even when both are the same object.
void replaceRegistryValue(lua_State* L, int32_t& ref, int index) {
  index = lua_absindex(L, index);
  if (ref != 0) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  lua_pushvalue(L, index);
  ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

// The link is kept on both sides. The set ignores a repeated handle by itself, while the vector
// needs the search to list a filter once per voice.
void addFilterUser(AudioFilter& f, AudioSourceSlot& voice) {
  f.userHandles.insert(voice.handle);
  std::vector<AudioFilter*>& listing = voice.filtersListing;
  if (std::find(listing.begin(), listing.end(), &f) == listing.end()) listing.push_back(&f);
}

// The listing holds plain pointers that may outlive their filters, so each is looked up among the
// live ones before it is followed. The voice must still carry the handle of the play that is
// ending, as that is the key erased.
void dropFilterUser(AudioSourceSlot& voice) {
  for (AudioFilter* f : voice.filtersListing)
    if (audioEfx.liveFilters.contains(f)) f->userHandles.erase(voice.handle);
  voice.filtersListing.clear();
}

AudioFilter* toAudioFilter(lua_State* L, int index) {
  return static_cast<AudioFilter*>(recordOfHandle(L, index, audioFilterHandleName));
}

AudioEffect* toAudioEffect(lua_State* L, int index) {
  return static_cast<AudioEffect*>(recordOfHandle(L, index, audioEffectHandleName));
}

// luaL_newmetatable pushes the table in either case but returns true only on the first call for a
// name in a Lua state, so a different finaliser passed later is ignored. "__gc" must be in the
// table before lua_setmetatable, or Lua does not mark the userdata for finalisation.
void setHandleFinaliser(lua_State* L, const char* name, lua_CFunction finaliser) {
  if (luaL_newmetatable(L, name)) {
    lua_pushcfunction(L, finaliser);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
}

ALuint zoneSlotOf(lua_State* L, int index) {
  index = lua_absindex(L, index);
  pushObjectValue(L, index);
  ALuint slot = AL_EFFECTSLOT_NULL;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    // The zone is found by its id and not by a pointer, so an id that is no longer in the map
    // gives the null slot.
    auto found = audioEfx.audioZoneMap.find(luaToZoneId(lua_tonumber(L, -1)));
    if (found != audioEfx.audioZoneMap.end()) slot = found->second->slotId;
  }
  lua_pop(L, 1);
  return slot;
}

// The slot is recorded only inside the bounds of sendSlots, so a long zones list cannot write past
// it. unbindSendsInto searches this record: a send bound by any other route would not be found
// there.
void bindSend(AudioSourceSlot& voice, int send, ALuint slot, ALuint filter) {
  alSource3i(voice.source, AL_AUXILIARY_SEND_FILTER, ALint(slot), send, ALint(filter));
  if (send >= 0 && send < maxAuxSendCount) voice.sendSlots[send] = slot;
}

void unbindSendsInto(ALuint slot) {
  // Unbound sends are recorded with the null slot, so without this return they would all match and
  // be bound again for nothing.
  if (slot == AL_EFFECTSLOT_NULL) return;
  for (int i = 0; i < audio.voiceCount; ++i) {
    AudioSourceSlot& voice = audio.voiceSlots[i];
    for (int send = 0; send < audio.auxSendCount && send < maxAuxSendCount; ++send)
      if (voice.sendSlots[send] == slot) bindSend(voice, send, AL_EFFECTSLOT_NULL, AL_FILTER_NULL);
  }
}

// The two kinds of list treat gaps differently. A plain table {[1] = a, [3] = b} gives two visits,
// so b can land on send 1; a list class of length 3 with nil in the middle gives three, and b is
// on send 2.
void forEachZonesEntry(lua_State* L, int list, void (*visit)(lua_State* L, int entry, void* data), void* data) {
  list = lua_absindex(L, list);
  if (isPlainTable(L, list)) {
    lua_pushnil(L);
    while (lua_next(L, list) != 0) {
      visit(L, lua_gettop(L), data);
      lua_pop(L, 1);  // the key stays for lua_next
    }
    return;
  }
  // A zone object is also a table with a metatable, so it has to be ruled out before its length is
  // asked for.
  if (!lua_istable(L, list) || isZoneObject(L, list)) return;
  const lua_Integer count = luaL_len(L, list);
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_geti(L, list, i);
    visit(L, lua_gettop(L), data);
    lua_pop(L, 1);
  }
}

// In the list {zoneA, {zoneB, f}} the first entry has no filter and only moves `send` from 0 to 1,
// so zoneB is bound on send 1. A filter value of the wrong kind raises and ends the walk.
void applyZoneSends(lua_State* L, int entry, AudioFilter* f, AudioSourceSlot& voice, int& send, bool& used) {
  entry = lua_absindex(L, entry);
  pushEntryPart(L, entry, 2, "filter");
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    ++send;
    return;
  }
  auto* named = static_cast<AudioFilter*>(checkAudioObject(L, -1, AudioObjectKind::Filter, "the filter of a zones entry"));
  lua_pop(L, 1);
  if (named != f) {
    ++send;
    return;
  }
  // Set before the zone is resolved: the entry names the filter even if its zone has no slot yet,
  // so the voice stays among the filter's users.
  used = true;
  pushEntryPart(L, entry, 1, "zone");
  const ALuint slot = zoneSlotOf(L, -1);
  lua_pop(L, 1);
  bindSend(voice, send, slot, f->filterId);
  ++send;
}

namespace {

// The parameters of the two reverb types that mixerSafeReverbRatios reads and replaces.
struct ReverbParameters {
  // An lfRatio of AL_NONE marks a type without that parameter; loadZoneEffect then neither reads
  // nor writes it.
  ALenum decayTime, hfRatio, lfRatio, density, airAbsorption, hfLimit;
};
constexpr ReverbParameters kStandardReverb = {AL_REVERB_DECAY_TIME,      AL_REVERB_DECAY_HFRATIO, AL_NONE,
                                              AL_REVERB_DENSITY,         AL_REVERB_AIR_ABSORPTION_GAINHF,
                                              AL_REVERB_DECAY_HFLIMIT};
constexpr ReverbParameters kEaxReverb = {AL_EAXREVERB_DECAY_TIME,      AL_EAXREVERB_DECAY_HFRATIO,
                                         AL_EAXREVERB_DECAY_LFRATIO,   AL_EAXREVERB_DENSITY,
                                         AL_EAXREVERB_AIR_ABSORPTION_GAINHF, AL_EAXREVERB_DECAY_HFLIMIT};

double reverbSpeedOfSound() {
  // OpenAL's speed is in units per second, so the metres per unit turn it into metres per second:
  // 34330 units at 0.01 metres, with a Doppler velocity of 1, give 343.3. `metres` starts at 1 so
  // that a query that sets nothing leaves the product unchanged.
  return double(alGetFloat(AL_SPEED_OF_SOUND)) * double(alGetFloat(AL_DOPPLER_VELOCITY)) * [] {
    ALfloat metres = 1.0f;
    alGetListenerf(AL_METERS_PER_UNIT, &metres);
    return double(metres);
  }();
}

}  // namespace

void loadZoneEffect(const AudioZone& zone, const AudioEffect& effect) {
  const EfxEntryPoints& e = efxEntryPoints;
  // Starting from the null type sends an effect whose type cannot be read down the plain path
  // below.
  ALint type = AL_EFFECT_NULL;
  e.getEffecti(effect.effectId, AL_EFFECT_TYPE, &type);
  if (type != AL_EFFECT_REVERB && type != AL_EFFECT_EAXREVERB) {
    e.auxiliaryEffectSloti(zone.slotId, AL_EFFECTSLOT_EFFECT, ALint(effect.effectId));
    return;
  }
  const ReverbParameters& p = type == AL_EFFECT_REVERB ? kStandardReverb : kEaxReverb;
  const ALuint id = effect.effectId;
  ReverbDecay reverb;
  ALint limit = AL_TRUE;
  e.getEffectf(id, p.decayTime, &reverb.decayTime);
  e.getEffectf(id, p.hfRatio, &reverb.hfRatio);
  if (p.lfRatio != AL_NONE) e.getEffectf(id, p.lfRatio, &reverb.lfRatio);
  e.getEffectf(id, p.density, &reverb.density);
  e.getEffectf(id, p.airAbsorption, &reverb.airAbsorptionGainHF);
  e.getEffecti(id, p.hfLimit, &limit);
  reverb.decayHFLimit = limit != AL_FALSE;
  // The script's limit flag goes into this calculation and is then switched off for the load, so
  // that the slot uses the returned HF ratio as it stands and does not limit it again.
  const ReverbRatios safe = mixerSafeReverbRatios(reverb, reverbSpeedOfSound());
  // The slot copies the values when it is loaded; the effect has its own back at once.
  e.effecti(id, p.hfLimit, AL_FALSE);
  e.effectf(id, p.hfRatio, safe.hfRatio);
  if (p.lfRatio != AL_NONE) e.effectf(id, p.lfRatio, safe.lfRatio);
  e.auxiliaryEffectSloti(zone.slotId, AL_EFFECTSLOT_EFFECT, ALint(id));
  // Without this restoring, the script would read back the adjusted values, and the next load
  // would start its calculation from them.
  e.effecti(id, p.hfLimit, limit);
  e.effectf(id, p.hfRatio, reverb.hfRatio);
  if (p.lfRatio != AL_NONE) e.effectf(id, p.lfRatio, reverb.lfRatio);
}

void reloadZoneEffects() {
  // Only marks the effects; an effect already in the dirty set is still loaded once.
  for (AudioEffect* effect : audioEfx.liveEffects)
    if (!effect->zoneIds.empty()) audioEfx.dirtyAudioEffects.insert(effect);
}

namespace {

// Whether voice `slot` still uses filter `f`, re-attaching it where it does.
bool reattachFilter(lua_State* L, AudioFilter* f, AudioSourceSlot& slot) {
  // Kept outside the protected call so that a match found before a Lua error still counts. An
  // error before any match leaves it false, and the caller then drops the voice from the filter's
  // users.
  bool used = false;
  runProtected(L, 0, 0, [&](lua_State* state) {
    if (slot.filterRef != 0) {
      lua_rawgeti(state, LUA_REGISTRYINDEX, slot.filterRef);
      pushObjectValue(state, -1);
      if (toAudioFilter(state, -1) == f) {
        used = true;
        alSourcei(slot.source, AL_DIRECT_FILTER, ALint(f->filterId));
      }
      lua_pop(state, 2);
    }
    // Checked even after a match on the direct path, since one filter can serve both the direct
    // path and several sends.
    if (slot.zonesRef != 0) {
      lua_rawgeti(state, LUA_REGISTRYINDEX, slot.zonesRef);
      int send = 0;
      forEachZonesEntry(state, -1, [&](lua_State* s, int entry) { applyZoneSends(s, entry, f, slot, send, used); });
      lua_pop(state, 1);
    }
    return 0;
  });
  return used;
}

}  // namespace

namespace {

// The first zone without an effect slot, oldest first; null when every zone has one.
AudioZone* firstZoneWithoutSlot() {
  // The map is ordered by id and ids count upwards, so the first hit is the oldest zone.
  for (auto& [id, zone] : audioEfx.audioZoneMap)
    if (zone->slotId == AL_EFFECTSLOT_NULL) return zone;
  return nullptr;
}

AudioZone* zoneById(uint64_t id) {
  auto found = audioEfx.audioZoneMap.find(id);
  return found == audioEfx.audioZoneMap.end() ? nullptr : found->second;
}

// A zone that has just got its slot: its effect goes in, and every list that names it
// binds its send there. Lua runs here (metamethods of the lists, the effect's "V_"), and
// a collection may finalise zones meanwhile: the zone is looked up again by its id.
void bindNewSlot(lua_State* L, uint64_t zoneId) {
  runProtected(L, 0, 0, [zoneId](lua_State* state) {
    AudioZone* zone = zoneById(zoneId);
    if (zone && zone->effectRef != 0) {
      lua_rawgeti(state, LUA_REGISTRYINDEX, zone->effectRef);
      pushObjectValue(state, -1);
      if (AudioEffect* effect = toAudioEffect(state, -1)) loadZoneEffect(*zone, *effect);
      lua_pop(state, 2);
    }
    return 0;
  });
  // Handles are collected first because the Lua code run below could change audioHandleMap during
  // an iteration over it. Each handle is then looked up afresh, and a play that has ended is
  // skipped.
  std::vector<AudioHandle> handles;
  for (auto& [handle, voice] : audio.audioHandleMap)
    if (voice->zonesRef != 0) handles.push_back(handle);
  for (AudioHandle handle : handles) {
    // One protected call per voice: an error in one list does not stop the others from being
    // bound.
    runProtected(L, 0, 0, [zoneId, handle](lua_State* state) {
      AudioSourceSlot* voice = findAudioSource(handle);
      if (!voice || voice->zonesRef == 0) return 0;
      lua_rawgeti(state, LUA_REGISTRYINDEX, voice->zonesRef);
      int send = 0;
      forEachZonesEntry(state, -1, [&](lua_State* s, int entry) {
        pushEntryPart(s, entry, 1, "zone");
        pushObjectValue(s, -1);
        const bool named = lua_type(s, -1) == LUA_TNUMBER && luaToZoneId(lua_tonumber(s, -1)) == zoneId;
        lua_pop(s, 2);
        // Looked up only after the field reads above, which may have run a collection. An entry
        // past the device's send count is still counted but not bound.
        AudioZone* zone = named ? zoneById(zoneId) : nullptr;
        if (zone && send < audio.auxSendCount) {
          pushEntryPart(s, entry, 2, "filter");
          ALuint filter = AL_FILTER_NULL;
          if (!lua_isnil(s, -1)) {
            auto* f = static_cast<AudioFilter*>(checkAudioObject(s, -1, AudioObjectKind::Filter, "the filter of a zones entry"));
            filter = f ? f->filterId : AL_FILTER_NULL;
          }
          lua_pop(s, 1);
          bindSend(*voice, send, zone->slotId, filter);
        }
        ++send;
      });
      lua_pop(state, 1);
      return 0;
    });
  }
}

}  // namespace

void giveFreedSlotsToZones() {
  lua_State* L = audio.audioLuaState;
  // Each pass either uses up one freed slot or leaves the loop, so it ends even with many zones
  // waiting.
  while (L && audioEfx.freedZoneSlots > 0) {
    AudioZone* zone = firstZoneWithoutSlot();
    if (!zone) break;
    // Clears an older error, so that the test below sees only the outcome of making the slot.
    alGetError();
    ALuint slot = AL_EFFECTSLOT_NULL;
    efxEntryPoints.genAuxiliaryEffectSlots(1, &slot);
    if (alGetError() != AL_NO_ERROR || slot == AL_EFFECTSLOT_NULL) break;  // taken again by a new zone
    --audioEfx.freedZoneSlots;
    // Must be set before bindNewSlot, which reads the slot from the zone, and before the next
    // search, which would otherwise find the same zone again.
    zone->slotId = slot;
    efxEntryPoints.auxiliaryEffectSlotf(slot, AL_EFFECTSLOT_GAIN, zone->volume);
    efxEntryPoints.auxiliaryEffectSloti(slot, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, zone->autoPosition ? 1 : 0);
    bindNewSlot(L, zone->zoneId);
  }
  // Cleared even when zones are still waiting: the next attempt comes only after another slot is
  // freed, not at every step.
  audioEfx.freedZoneSlots = 0;
}

void reapplyDirtyFilters() {
  lua_State* L = audio.audioLuaState;
  if (!L || audioEfx.dirtyAudioFilters.empty()) return;
  std::vector<AudioHandle> stale;
  for (AudioFilter* f : audioEfx.dirtyAudioFilters) {
    stale.clear();
    for (AudioHandle h : f->userHandles) {
      AudioSourceSlot* slot = findAudioSource(h);
      if (!slot || !reattachFilter(L, f, *slot)) stale.push_back(h);
    }
    // Erased after the walk, because removing the current element inside the range loop would
    // invalidate its iterator.
    for (AudioHandle h : stale) f->userHandles.erase(h);
  }
  audioEfx.dirtyAudioFilters.clear();
}

void reapplyDirtyEffects() {
  lua_State* L = audio.audioLuaState;
  if (!L || audioEfx.dirtyAudioEffects.empty()) return;
  std::vector<uint64_t> stale;
  for (AudioEffect* e : audioEfx.dirtyAudioEffects) {
    stale.clear();
    for (uint64_t z : e->zoneIds) {
      auto found = audioEfx.audioZoneMap.find(z);
      if (found == audioEfx.audioZoneMap.end()) {
        stale.push_back(z);
        continue;
      }
      AudioZone* zone = found->second;
      if (zone->effectRef == 0) continue;
      // Stays false when the read raises, so a zone with a broken effect object is treated as
      // stale and not loaded.
      bool current = false;
      runProtected(L, 0, 0, [&](lua_State* state) {
        lua_rawgeti(state, LUA_REGISTRYINDEX, zone->effectRef);
        pushObjectValue(state, -1);
        // The zone may have been given another effect since it was listed; loading this one would
        // then overwrite the newer choice.
        current = toAudioEffect(state, -1) == e;
        lua_pop(state, 2);
        return 0;
      });
      if (current)
        loadZoneEffect(*zone, *e);
      else
        stale.push_back(z);
    }
    for (uint64_t z : stale) e->zoneIds.erase(z);
  }
  audioEfx.dirtyAudioEffects.clear();
}

void forgetAudioEfxState() {
  // The dirty sets hold plain pointers to the records freed below, so they are emptied first.
  audioEfx.dirtyAudioFilters.clear();
  audioEfx.dirtyAudioEffects.clear();
  // Zones whose objects Lua never collected (a state that was not closed).
  for (auto& [id, zone] : audioEfx.audioZoneMap) delete zone;
  audioEfx.audioZoneMap.clear();
  audioEfx.nextZoneId = 1;  // a new audio system starts its own count
  audioEfx.zoneEntryWarnings.clear();
  audioEfx.freedZoneSlots = 0;
  audioEfx.liveFilters.freeAll([](AudioFilter* f) {
    efxEntryPoints.deleteFilters(1, &f->filterId);
    delete f;
  });
  audioEfx.liveEffects.freeAll([](AudioEffect* e) {
    efxEntryPoints.deleteEffects(1, &e->effectId);
    delete e;
  });
}

}  // namespace qv
