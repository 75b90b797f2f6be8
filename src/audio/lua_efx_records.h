#pragma once
// What the AudioFilter and AudioEffect bindings share: a record is made with its OpenAL
// object and handed to a handle whose finaliser frees both, and property functions take
// it only from a handle of its own name. One template serves both, so the two kinds of
// record cannot drift apart in how they are made, checked or freed.

#include <lua.hpp>

#include <new>
#include <set>

#include "audio/al_entry_points.h"
#include "audio/audio_efx.h"
#include "core/log.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/protected_call.h"

namespace qv {

template <class Record>
struct EfxRecordKind;

template <>
struct EfxRecordKind<AudioFilter> {
  static constexpr const char* handleName = audioFilterHandleName;
  static constexpr const char* handleMetatable = "qv.AudioFilterHandle";
  static constexpr const char* invalidMessage = "invalid AudioFilter";
  static LiveRecords<AudioFilter>& live() { return audioEfx.liveFilters; }
  static std::set<AudioFilter*>& dirty() { return audioEfx.dirtyAudioFilters; }
  static AudioFilter* from(lua_State* L, int index) { return toAudioFilter(L, index); }
  static void makeObject(AudioFilter& f, ALint type) {
    efxEntryPoints.genFilters(1, &f.filterId);
    efxEntryPoints.filteri(f.filterId, AL_FILTER_TYPE, type);
  }
  static void freeObject(AudioFilter& f) { efxEntryPoints.deleteFilters(1, &f.filterId); }
};

template <>
struct EfxRecordKind<AudioEffect> {
  static constexpr const char* handleName = audioEffectHandleName;
  static constexpr const char* handleMetatable = "qv.AudioEffectHandle";
  static constexpr const char* invalidMessage = "invalid AudioEffect";
  static LiveRecords<AudioEffect>& live() { return audioEfx.liveEffects; }
  static std::set<AudioEffect*>& dirty() { return audioEfx.dirtyAudioEffects; }
  static AudioEffect* from(lua_State* L, int index) { return toAudioEffect(L, index); }
  static void makeObject(AudioEffect& e, ALint type) {
    efxEntryPoints.genEffects(1, &e.effectId);
    efxEntryPoints.effecti(e.effectId, AL_EFFECT_TYPE, type);
  }
  static void freeObject(AudioEffect& e) { efxEntryPoints.deleteEffects(1, &e.effectId); }
};

// The record of the property function's first argument. Any other handle is an argument
// error, never a write through a pointer of another type; a record whose finaliser
// already ran (its handle kept alive by another object's finaliser) is "invalid ...",
// never a read of freed memory.
template <class Record>
Record* efxRecordArg(lua_State* L) {
  using Kind = EfxRecordKind<Record>;
  auto* record = static_cast<Record*>(checkHandleArg(L, Kind::handleName));
  if (record == nullptr) raiseScriptError(L, Kind::invalidMessage);
  return record;
}

// The handle's "__gc": frees the record and its OpenAL object once, only while the record
// is live (a script can hand it another object's handle or none), and leaves the handle
// pointing at nothing.
template <class Record>
int finalizeEfxRecord(lua_State* L) {
  using Kind = EfxRecordKind<Record>;
  Record* record = Kind::from(L, 1);
  if (!record || !Kind::live().remove(record)) return 0;
  Kind::freeObject(*record);
  Kind::dirty().erase(record);
  delete record;
  toHandle(L, 1)->pointer = nullptr;
  return 0;
}

// A new record of OpenAL type `type` wrapped as a handle on the stack top; null (nothing
// pushed) when the record cannot be allocated. Until the class instance owns the handle,
// a failure to make it must not leak the record or its OpenAL object.
template <class Record>
Record* pushNewEfxRecord(lua_State* L, ALint type) {
  using Kind = EfxRecordKind<Record>;
  auto* record = new (std::nothrow) Record;
  if (!record) return nullptr;
  Kind::makeObject(*record, type);
  try {
    Kind::live().add(record);
    newHandle(L, Kind::handleName, record);
    setHandleFinaliser(L, Kind::handleMetatable, finalizeEfxRecord<Record>);
  } catch (...) {
    Kind::live().remove(record);
    Kind::freeObject(*record);
    delete record;
    logError("OOM");
    throw;
  }
  return record;
}

}  // namespace qv
