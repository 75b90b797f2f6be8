#pragma once

namespace qv {

// The OpenAL device the engine plays to: OpenAL Soft's default output.
inline constexpr const char* kAudioDeviceName = "OpenAL Soft";

}  // namespace qv
