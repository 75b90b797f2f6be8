#pragma once
// EFX objects: filters (on a voice's direct path or its sends), zones (auxiliary effect
// slots) and effects. OpenAL copies a filter's or an effect's parameters at the moment it
// is attached, so a change is recorded in a dirty set and attached again once per step by
// the audio update hook.
//
// Game thread only: the records, the dirty sets and the zone map have no lock.

#include <AL/al.h>
#include <lua.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "audio/voices.h"
#include "script/live_records.h"
#include "script/lua_numbers.h"

namespace qv {

inline constexpr const char* audioFilterHandleName = "AudioFilter";
inline constexpr const char* audioEffectHandleName = "AudioEffect";

struct AudioFilter {
  ALuint filterId = 0;
  float volume = 1.0f;
  float highVolume = 1.0f;
  float lowVolume = 1.0f;
  int32_t type = AL_FILTER_BANDPASS;
  std::set<AudioHandle> userHandles;  // voices it was attached to since its last re-application
};

// Notes the play of `voice` among the users of `f` (a change of f re-applies it there),
// and f among the filters the voice's reset takes the play out of.
void addFilterUser(AudioFilter& f, AudioSourceSlot& voice);
// The reset's side: the play leaves the users of every live filter that lists it.
void dropFilterUser(AudioSourceSlot& voice);

struct AudioZone {
  ALuint slotId = 0;  // 0: none (the device's slots were all taken when it was made)
  int32_t effectRef = 0;
  uint64_t zoneId = 0;
  // What the script set, kept for a zone without a slot: it reads them back, and they go
  // into the slot it is given once another zone's slot frees.
  float volume = 1.0f;
  bool autoPosition = true;
};

struct AudioEffect {
  ALuint effectId = 0;
  std::set<uint64_t> zoneIds;  // zones given this effect since its last re-application
  // Vocal morpher values set on an effect that is no morpher (this OpenAL has none), by
  // parameter: OpenAL refuses them, so the record keeps them for the getters.
  std::map<ALenum, double> heldValues;
};

struct AudioEfxState {
  std::set<AudioFilter*> dirtyAudioFilters;
  std::set<AudioEffect*> dirtyAudioEffects;
  std::map<uint64_t, AudioZone*> audioZoneMap;
  // Every filter and effect record not yet finalised. A script that copies or replaces
  // "V_" with raw access can hand a finaliser another object's handle or none: a record
  // is freed once, when it leaves its list, and what is left is freed at shutdown.
  LiveRecords<AudioFilter> liveFilters;
  LiveRecords<AudioEffect> liveEffects;
  uint64_t nextZoneId = 1;
  // The zones-list warnings already given (their texts, the script's place included), so
  // a list set at every step warns once.
  std::set<std::string> zoneEntryWarnings;
  // Effect slots deleted since zones without one were last given slots.
  int freedZoneSlots = 0;
};

extern AudioEfxState audioEfx;

// Zone ids and play handles reach Lua as numbers.
inline uint64_t luaToZoneId(double value) { return luaToInteger<uint64_t>(value); }

// Gives the handle userdata on the stack top the metatable `name` whose "__gc" is
// `finaliser`. A record lives as long as its handle: a script that copies "V_" into
// another object with raw access cannot get the record freed while the handle is still
// reachable. Call it from a native Lua function.
void setHandleFinaliser(lua_State* L, const char* name, lua_CFunction finaliser);

// A value OpenAL takes as a gain: below 0 is 0, above 1 is 1, anything else (NaN too) unchanged.
float clampUnit(float value);

// The filter or effect record behind the handle at `index`, or null when the value is not
// a handle of that name. Never raises.
AudioFilter* toAudioFilter(lua_State* L, int index);
AudioEffect* toAudioEffect(lua_State* L, int index);

// The registry value of `ref`, or nil for 0: what the properties holding an object read.
void pushRegistryValue(lua_State* L, int32_t ref);
// Stores a new registry reference to the value at `index` in `ref`, releasing the old one.
void replaceRegistryValue(lua_State* L, int32_t& ref, int index);

// True for an instance of the class AudioZone. Never raises.
bool isZoneObject(lua_State* L, int index);

// Pushes element `element` of the zones-list entry at `entry` (raw), or its field `name`
// (with metamethods) when that is nil; nil for an entry that is no table. An entry that is
// an AudioZone itself stands for {zone}: element 1 is the zone, element 2 nil.
void pushEntryPart(lua_State* L, int entry, int element, const char* name);

// The OpenAL slot an entry's zone value sends to (AL_EFFECTSLOT_NULL when none). The value
// is at `index`; reads its "V_" with metamethods, so call it inside a protected call.
ALuint zoneSlotOf(lua_State* L, int index);

// Binds send `send` of `voice` to effect slot `slot` through filter `filter` (either may
// be null), and records the slot the send feeds.
void bindSend(AudioSourceSlot& voice, int send, ALuint slot, ALuint filter);
// Unbinds every send of every voice that feeds effect slot `slot`.
void unbindSendsInto(ALuint slot);

// Calls `visit(entry)` with the stack index of each entry of the zones list at `list`, in
// send order: a plain table's values in lua_next order; a table with a metatable (a
// List class) its elements 1 to #list, read through the metatable. Anything else (an
// AudioZone in place of a list, nil) has no entries. `visit` must leave the stack as it
// found it; may raise (metamethods).
void forEachZonesEntry(lua_State* L, int list, void (*visit)(lua_State* L, int entry, void* data), void* data);
template <class Visit>
void forEachZonesEntry(lua_State* L, int list, Visit&& visit) {
  using Stored = std::remove_reference_t<Visit>;
  forEachZonesEntry(
      L, list, [](lua_State* state, int entry, void* data) { (*static_cast<Stored*>(data))(state, entry); },
      const_cast<void*>(static_cast<const void*>(&visit)));
}

// Update hook step: zones made while every effect slot was taken get the slots freed
// since (oldest zone first), with the volume, follow flag and effect the script gave
// them, and the sends of the lists that name them are bound.
void giveFreedSlotsToZones();

// Re-binds send `send` of `voice` when the zones-list entry at `entry` names filter `f`;
// counts the send either way. May raise (field reads, the filter check).
void applyZoneSends(lua_State* L, int entry, AudioFilter* f, AudioSourceSlot& voice, int& send, bool& used);

// Loads `effect` into the zone's slot, as OpenAL copies an effect's values at that moment.
// A reverb goes in with the decay ratios its late reverb can be mixed with
// (mixerSafeReverbRatios), worked out for the speed of sound and the metres per unit of
// this moment; the effect itself keeps the values the script gave it.
void loadZoneEffect(const AudioZone& zone, const AudioEffect& effect);

// After the speed of sound or the metres per unit changed: every effect is loaded again
// into its zones by the next update. Until then each zone mixes what it holds, which does
// not depend on either value.
void reloadZoneEffects();

// Update hook steps: every changed filter again on the voices that use it, then every
// changed effect again into the zones that use it. A broken object is skipped.
void reapplyDirtyFilters();
void reapplyDirtyEffects();

// Shutdown: forgets the dirty sets and the zone map (their records belong to Lua objects,
// freed when the state closes).
void forgetAudioEfxState();

}  // namespace qv
