#pragma once
// The published EFX reverb presets, in the order of OpenAL's efx-presets.h.

#include <AL/efx-presets.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace qv {

inline constexpr size_t reverbPresetCount = 113;

struct ReverbPreset {
  std::string_view name;  // the header's name without EFX_REVERB_PRESET_
  EFXEAXREVERBPROPERTIES properties;
};

extern const std::array<ReverbPreset, reverbPresetCount> reverbPresetTable;

// The row a script's index selects: out of range (after taking the low 32 bits of the
// truncated number) is GENERIC.
size_t reverbPresetIndex(double luaNumber);

}  // namespace qv
