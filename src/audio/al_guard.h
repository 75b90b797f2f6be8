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

// The reverb values from which OpenAL Soft 1.19's mixer derives the damping of its late
// reverb: per delay line, a high and a low shelf whose gains are 0.001 ^ (length x (1 /
// band decay time - 1 / decay time)). It asserts that each gain is above 1e-5, and ends
// the process when one is not: a band that decays much faster than the whole (a low HF or
// LF ratio, or the decay-HF limit with a large speed of sound x metres per unit, which
// shortens the HF decay to what the air would allow) in long lines (a high density).
struct ReverbDecay {
  float decayTime = 1.49f;         // seconds, [0.1, 20]
  float hfRatio = 0.83f;           // [0.1, 2]
  float lfRatio = 1.0f;            // [0.1, 2]; the standard reverb has none: 1
  float density = 1.0f;            // [0, 1]
  float airAbsorptionGainHF = 0.994f;  // [0.892, 1]
  bool decayHFLimit = true;
};

// The HF and LF ratios to load into a zone, with the decay-HF limit off, in place of the
// reverb's own: the limit applied here (so what a zone holds does not change with the
// speed of sound, which OpenAL reads when it mixes), and each band's decay time raised to
// where its shelf gains stay at 1e-4 or more. `speedOfSoundMetres` is the speed of sound x
// the doppler velocity x the metres per unit, OpenAL's reverb speed of sound.
struct ReverbRatios {
  float hfRatio;
  float lfRatio;
};
ReverbRatios mixerSafeReverbRatios(const ReverbDecay& reverb, double speedOfSoundMetres);

}  // namespace qv
