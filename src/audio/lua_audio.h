#pragma once
#include <lua.hpp>

namespace qv {

// The whole audio API: 15 globals, the LOOP_/FILTER_/EFFECT_/WAVEFORM_ constants, the
// classes AudioSrc, AudioFilter, AudioZone and the effect classes, PHONEME and REVERB.
// Needs no device; remembers L for the voices' registry references.
void registerAudioApi(lua_State* L);

}  // namespace qv
