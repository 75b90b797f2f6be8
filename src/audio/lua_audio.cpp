// The audio API's plays (playAudio, appendAudio, stopAudio, getAudioLength) and the one
// registrar of the whole audio surface, in its order.

#include "audio/lua_audio.h"

#include <AL/efx.h>

#include <cstring>

#include "audio/audio_object_checks.h"
#include "audio/lua_audio_parts.h"
#include "audio/reverb_presets.h"
#include "core/log.h"
#include "script/arg_checks.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace qv {
namespace {

constexpr const char* audioKind = "Audio";

// Appends the sound argument at `index`: one Audio handle, or a plain table of them
// checked whole before anything is appended. Anything else appends nothing.
void appendSound(lua_State* L, int index, AudioSourceSlot& slot) {
  if (lua_type(L, index) == LUA_TUSERDATA) {
    appendAudioToSlot(slot, static_cast<Resource*>(checkHandle(L, index, audioKind)));
  } else if (isPlainTable(L, index)) {
    forEachInTable(L, index, [](lua_State* state, int value) { checkHandleOrValue(state, value, audioKind); });
    forEachInTable(L, index, [&slot](lua_State* state, int value) {
      appendAudioToSlot(slot, static_cast<Resource*>(checkHandleOrValue(state, value, audioKind)));
    });
  }
}

// The voice of a table's "V_" (read with metamethods), or null.
AudioSourceSlot* voiceOfInstance(lua_State* L, int index) {
  if (!lua_istable(L, index)) return nullptr;
  lua_getfield(L, index, "V_");
  AudioSourceSlot* slot = voiceAt(L, -1);
  lua_pop(L, 1);
  return slot;
}

// Reads the "priority" field of the second argument; with no table or no such field the priority
// is 0. Only the low 8 bits count, so 300 acts as 44.
uint8_t requestedPriority(lua_State* L) {
  if (!lua_istable(L, 2) || !getTableField(L, "priority", 8, 2)) return 0;
  const uint8_t priority = uint8_t(uint64_t(luaToInteger<int64_t>(lua_tonumber(L, -1))) & 0xFF);
  lua_pop(L, 1);
  return priority;
}

int luaPlayAudio(lua_State* L) {
  const uint8_t priority = requestedPriority(L);
  AudioSourceSlot* slot = takeVoiceForPlay(priority);
  if (!slot) {
    // With no voice to be had the script still gets an AudioSrc, built on the number 0 instead of
    // a handle.
    lua_pushnumber(L, 0);
    newClassInstance(L, "AudioSrc", 0);
    return 1;
  }
  slot->priority = priority;
  // The handle is mapped before the instance is made, so the voice can already be looked up by it
  // when newClassInstance takes up the script's table.
  const AudioHandle handle = audio.nextAudioHandle++;
  audio.audioHandleMap[handle] = slot;
  slot->handle = handle;
  try {
    appendSound(L, 1, *slot);
    lua_pushnumber(L, double(handle));
    newClassInstance(L, "AudioSrc", lua_istable(L, 2) ? 2 : 0);
  } catch (...) {
    // The voice is still marked free: it goes back clean, with its references released
    // and its handle unmapped, before the error travels on.
    resetAudioSourceNow(*slot);
    // The exception has to go on: it may carry a Lua error, which must reach the protected call
    // that waits for it.
    throw;
  }
  slot->free.exchange(0);  // last: the streaming thread sees a voice fully set up
  return 1;
}

int luaAppendAudio(lua_State* L) {
  // When the instance leads to no voice nothing happens, and the sound argument is not even
  // checked.
  if (AudioSourceSlot* slot = voiceOfInstance(L, 1)) appendSound(L, 2, *slot);
  return 0;
}

int luaStopAudio(lua_State* L) {
  if (AudioSourceSlot* slot = voiceOfInstance(L, 1)) resetAudioSource(*slot);
  return 0;
}

// Adds nothing while the clip is not loaded, so a total taken early comes out short. loadedData is
// read under the resource's mutex, as the streaming thread reads it.
void addClipLength(Resource* resource, float& sum) {
  std::lock_guard lock(resource->mutex);
  if (auto* clip = static_cast<AudioClip*>(resource->loadedData)) sum = float(double(sum) + clip->length);
}

int luaGetAudioLength(lua_State* L) {
  float sum = 0.0f;
  if (lua_type(L, 1) == LUA_TUSERDATA) {
    addClipLength(static_cast<Resource*>(checkHandle(L, 1, audioKind)), sum);
  } else if (isPlainTable(L, 1)) {
    // One pass is enough here, unlike in appendSound: an error partway discards only a local sum.
    forEachInTable(L, 1, [&sum](lua_State* state, int value) {
      addClipLength(static_cast<Resource*>(checkHandleOrValue(state, value, audioKind)), sum);
    });
  }
  lua_pushnumber(L, sum);
  return 1;
}

constexpr LuaGlobal audioGlobals[] = {
    {"setGameVolume", luaSetGameVolume},
    {"setListenerPosition", luaSetListenerPosition},
    {"setListenerOrientation", luaSetListenerOrientation},
    {"setListenerVelocity", luaSetListenerVelocity},
    {"setSpeedOfSound", luaSetSpeedOfSound},
    {"setDopplerFactor", luaSetDopplerFactor},
    {"setAirAbsorbScale", luaSetAirAbsorbScale},
    {"getAudioLength", luaGetAudioLength},
    {"playAudio", luaPlayAudio},
    {"appendAudio", luaAppendAudio},
    {"stopAudio", luaStopAudio},
};

// filterConstantName searches this table too, so a FILTER_ constant added here also becomes known
// to the error messages.
constexpr LuaInteger loopAndFilterConstants[] = {
    {"LOOP_ALL", LOOP_ALL},
    {"LOOP_FINAL", LOOP_FINAL},
    {"LOOP_NONE", LOOP_NONE},
    {"FILTER_BANDPASS", AL_FILTER_BANDPASS},
    {"FILTER_HIGHPASS", AL_FILTER_HIGHPASS},
    {"FILTER_LOWPASS", AL_FILTER_LOWPASS},
    {"FILTER_NONE", AL_FILTER_NULL},
};

// A name's position is the number scripts get for it, so the order has to follow the EFX phoneme
// numbering, from A at 0 to Z at 29.
constexpr const char* phonemeNames[] = {"A", "E", "I", "O", "U", "AA", "AE", "AH", "AO", "EH",
                                        "ER", "IH", "IY", "UH", "UW", "B", "D", "F", "G", "J",
                                        "K", "L", "M", "N", "P", "R", "S", "T", "V", "Z"};
// Catches a name added or dropped, but not two names swapped.
static_assert(std::size(phonemeNames) == 30 && AL_VOCAL_MORPHER_PHONEME_Z == 29);

int buildAudioSrcClass(lua_State* L) {
  ClassDescriptor descriptor;
  descriptor.name = "AudioSrc";
  describeAudioSrc(descriptor);
  buildClassMetatable(descriptor, L);
  destroyClassDescriptor(descriptor);
  return 0;
}

// Fills PHONEME and REVERB as tables from name to index. A REVERB value is a row of
// reverbPresetTable, so reordering that table renumbers the presets for scripts.
int setNameTables(lua_State* L) {
  lua_createtable(L, 0, int(std::size(phonemeNames)));
  for (size_t i = 0; i < std::size(phonemeNames); ++i) {
    lua_pushstring(L, phonemeNames[i]);
    lua_pushinteger(L, lua_Integer(i));
    lua_rawset(L, -3);
  }
  lua_setglobal(L, "PHONEME");
  lua_createtable(L, 0, int(reverbPresetCount));
  for (size_t i = 0; i < reverbPresetCount; ++i) {
    lua_pushlstring(L, reverbPresetTable[i].name.data(), reverbPresetTable[i].name.size());
    lua_pushinteger(L, lua_Integer(i));
    lua_rawset(L, -3);
  }
  lua_setglobal(L, "REVERB");
  return 0;
}

}  // namespace

const char* filterConstantName(lua_Integer value) {
  // The prefix test keeps a LOOP_ constant with the same number from being reported as a filter.
  for (const LuaInteger& constant : loopAndFilterConstants)
    if (constant.value == value && std::strncmp(constant.name, "FILTER_", 7) == 0) return constant.name;
  return nullptr;
}

void registerAudioApi(lua_State* L) {
  audio.audioLuaState = L;
  registerLuaGlobals(L, audioGlobals);
  registerLuaIntegers(L, loopAndFilterConstants);
  // Creating tables can raise a Lua memory error, so the class, and the name tables at the end,
  // are built inside protected calls.
  runProtected(L, 0, 0, buildAudioSrcClass);
  registerAudioFilterApi(L);
  registerAudioZoneApi(L);
  registerAudioEffectApi(L);
  runProtected(L, 0, 0, setNameTables);
}

}  // namespace qv
