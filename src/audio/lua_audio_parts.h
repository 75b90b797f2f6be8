#pragma once
// What the audio binding files share: the voice behind an AudioSrc's "V_", and the
// registration steps that registerAudioApi calls in its order.

#include <lua.hpp>

#include "audio/voices.h"
#include "script/class_system.h"

namespace qv {

// The voice of the play handle at `index` (a number), or null for an expired play.
AudioSourceSlot* voiceAt(lua_State* L, int index);

// AudioSrc's properties and method aliases (lua_audio_src.cpp).
void describeAudioSrc(ClassDescriptor& descriptor);
// The AudioSrc properties of filters and zones (lua_audio_filter.cpp, lua_audio_zone.cpp).
int luaGetSrcFilter(lua_State* L);
int luaSetSrcFilter(lua_State* L);
int luaGetSrcZones(lua_State* L);
int luaSetSrcZones(lua_State* L);

// The listener globals (lua_audio_src.cpp).
int luaSetGameVolume(lua_State* L);
int luaSetListenerPosition(lua_State* L);
int luaSetListenerOrientation(lua_State* L);
int luaSetListenerVelocity(lua_State* L);
int luaSetSpeedOfSound(lua_State* L);
int luaSetDopplerFactor(lua_State* L);
int luaSetAirAbsorbScale(lua_State* L);
// makeAudioFilter and the AudioFilter class.
void registerAudioFilterApi(lua_State* L);
// makeAudioZone and the AudioZone class.
void registerAudioZoneApi(lua_State* L);
// The EFFECT_* and WAVEFORM_* constants, makeAudioEffect, makeAudioEffectPreset and the
// effect classes.
void registerAudioEffectApi(lua_State* L);

}  // namespace qv
