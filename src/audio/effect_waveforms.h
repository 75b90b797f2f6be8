#pragma once
// Each effect numbers its waveforms its own way; scripts use the WAVEFORM_* constants
// (0 sine, 1 triangle, 2 sawtooth, 3 square) for all of them.

#include <cstdint>

namespace qv {

enum class WaveformFamily { ChorusFlanger, RingModulator, VocalMorpher };

// The effect's value for the Lua value's low 32 bits, and back.
int32_t waveformToEffect(WaveformFamily family, uint32_t luaValue);
int32_t waveformFromEffect(WaveformFamily family, int32_t effectValue);

}  // namespace qv
