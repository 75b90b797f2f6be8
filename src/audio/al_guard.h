#pragma once
// The one layer between the numbers scripts hand the audio API and OpenAL.
//
// OpenAL Soft is built with its assertions on, and its range checks let infinities through
// for most source parameters (gain, pitch, distances, rolloff, gain limits): an infinite
// gain or pitch reaches the mixer, whose filters then assert on NaN gains and end the
// process. So no script value reaches an al* call unless it is finite and inside the
// range that entry point accepts; anything else is ignored and the old value stays, which
// is what OpenAL does with the values it refuses itself.

#include <AL/al.h>

namespace qv {

// Whether OpenAL source parameter `parameter` accepts `value` (NaN and infinities never,
// except +infinity for AL_MAX_DISTANCE, its "no limit" value).
bool sourceAccepts(ALenum parameter, float value);
// Every value finite.
bool allFinite(const ALfloat* values, int count);

// Each sends only what the parameter accepts; true when it sent.
bool guardSourcef(ALuint source, ALenum parameter, float value);
bool guardSourcefv(ALuint source, ALenum parameter, const ALfloat* values, int count);
bool guardListenerf(ALenum parameter, float value);  // AL_GAIN [0, max], AL_METERS_PER_UNIT (0, max]
bool guardListenerfv(ALenum parameter, const ALfloat* values, int count);
bool guardSpeedOfSound(float value);    // (0, max]
bool guardDopplerFactor(float value);   // [0, max]

// A gain of an EFX filter or an auxiliary slot: [0, 1].
bool isUnitGain(float value);

}  // namespace qv
