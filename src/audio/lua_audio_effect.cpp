// Effect objects: one class per EFX effect type, every parameter a property that reads
// from and writes to OpenAL; and the reverb presets.

#include <AL/efx.h>

#include <cstring>
#include <span>
#include <string>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_efx.h"
#include "audio/audio_object_checks.h"
#include "audio/effect_waveforms.h"
#include "audio/lua_audio_parts.h"
#include "audio/lua_efx_records.h"
#include "audio/reverb_presets.h"
#include "script/arg_checks.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace qv {
namespace {

AudioEffect* effectArg(lua_State* L) { return efxRecordArg<AudioEffect>(L); }

// OpenAL copies an effect's parameters into a slot when the effect is attached, so a later change
// to the effect object is not heard until it is attached again. This set records which effects
// were written to; a new setter has to call it as well.
void markDirty(AudioEffect* e) { audioEfx.dirtyAudioEffects.insert(e); }

// lua_tonumber gives 0 for a missing or non-numeric argument, so such an argument is taken as 0
// and raises no error.
int32_t integerArg(lua_State* L, int index) { return luaToInteger<int32_t>(lua_tonumber(L, index)); }

// A getter whose parameter OpenAL refuses answers the value it was given: 0.
template <ALenum P>
int getFloat(lua_State* L) {
  ALfloat value = 0;
  efxEntryPoints.getEffectf(effectArg(L)->effectId, P, &value);
  lua_pushnumber(L, value);
  return 1;
}

// A value that is not finite leaves the parameter as it was, yet the effect is still marked dirty,
// which costs no more than a needless update.
template <ALenum P>
int setFloat(lua_State* L) {
  AudioEffect* e = effectArg(L);
  // The narrowing comes before the finite test on purpose: 1e300 is finite as a double but becomes
  // infinity as a float, and is then dropped.
  const ALfloat value = float(lua_tonumber(L, 2));
  if (allFinite(&value, 1)) efxEntryPoints.effectf(e->effectId, P, value);  // OpenAL checks the range itself
  markDirty(e);
  return 0;
}

template <ALenum P>
int getInteger(lua_State* L) {
  ALint value = 0;
  efxEntryPoints.getEffecti(effectArg(L)->effectId, P, &value);
  lua_pushnumber(L, value);
  return 1;
}

template <ALenum P>
int setInteger(lua_State* L) {
  AudioEffect* e = effectArg(L);
  efxEntryPoints.effecti(e->effectId, P, integerArg(L, 2));
  markDirty(e);
  return 0;
}

// EFX has no boolean type, so switches travel as integers: any value but 0 reads as true, and a
// refused query leaves 0, which reads as false.
template <ALenum P>
int getBool(lua_State* L) {
  ALint value = 0;
  efxEntryPoints.getEffecti(effectArg(L)->effectId, P, &value);
  lua_pushboolean(L, value != 0);
  return 1;
}

template <ALenum P>
int setBool(lua_State* L) {
  AudioEffect* e = effectArg(L);
  // Lua's own truth rule applies: only nil and false switch the parameter off, so the number 0
  // switches it on.
  efxEntryPoints.effecti(e->effectId, P, lua_toboolean(L, 2) ? 1 : 0);
  markDirty(e);
  return 0;
}

template <ALenum P>
int getVector(lua_State* L) {
  ALfloat v[3] = {0, 0, 0};
  efxEntryPoints.getEffectfv(effectArg(L)->effectId, P, v);
  pushVector(L, v[0], v[1], v[2]);
  return 1;
}

template <ALenum P>
int setVector(lua_State* L) {
  AudioEffect* e = effectArg(L);
  double x = 0, y = 0, z = 0;
  // An argument that is not a table skips the reading and leaves the zeros, so assigning nil
  // resets the vector to (0, 0, 0).
  if (lua_istable(L, 2)) readVectorArg(L, 2, &x, &y, &z);
  const ALfloat v[3] = {float(x), float(y), float(z)};
  // The three components go together or not at all: one that is not finite keeps the whole old
  // vector.
  if (allFinite(v, 3)) efxEntryPoints.effectfv(e->effectId, P, v);
  markDirty(e);
  return 0;
}

// Translates the effect's own number back to the WAVEFORM_ numbering, so what a script reads can
// be compared with the constants. A refused query leaves 0, which is sine in each family.
template <ALenum P, WaveformFamily F>
int getWaveform(lua_State* L) {
  ALint value = 0;
  efxEntryPoints.getEffecti(effectArg(L)->effectId, P, &value);
  lua_pushnumber(L, waveformFromEffect(F, value));
  return 1;
}

template <ALenum P, WaveformFamily F>
int setWaveform(lua_State* L) {
  AudioEffect* e = effectArg(L);
  // Only the low 32 bits count: 4294967297 acts as 1, a triangle. A value of -1 becomes
  // 4294967295, which a chorus or flanger takes as triangle and the other families as sine.
  const uint32_t v = uint32_t(uint64_t(luaToInteger<int64_t>(lua_tonumber(L, 2))) & 0xFFFFFFFFu);
  efxEntryPoints.effecti(e->effectId, P, waveformToEffect(F, v));
  markDirty(e);
  return 0;
}

// One property of an effect class: its Lua name and the accessors of its OpenAL parameter.
struct EffectProperty {
  // The accessors are template instances, one plain function per OpenAL parameter, so each fits a
  // lua_CFunction and needs no upvalue or lookup to know its parameter.
  const char* name;
  lua_CFunction get;
  lua_CFunction set;
};

// These helpers put the getter and setter of one parameter into the same row, so the two cannot be
// bound to different parameters by a slip in the tables below.
template <ALenum P>
constexpr EffectProperty floatProperty(const char* name) {
  return {name, getFloat<P>, setFloat<P>};
}
template <ALenum P>
constexpr EffectProperty integerProperty(const char* name) {
  return {name, getInteger<P>, setInteger<P>};
}
template <ALenum P>
constexpr EffectProperty boolProperty(const char* name) {
  return {name, getBool<P>, setBool<P>};
}
template <ALenum P>
constexpr EffectProperty vectorProperty(const char* name) {
  return {name, getVector<P>, setVector<P>};
}
template <ALenum P, WaveformFamily F>
constexpr EffectProperty waveformProperty(const char* name) {
  return {name, getWaveform<P, F>, setWaveform<P, F>};
}

// Covers the same parameters that loadPreset writes, so each setting of a preset can be read back
// and changed by a script. A parameter added to one belongs in the other too. The two pans are
// vectors and the last entry is a switch; the rest are floats.
constexpr EffectProperty reverbProperties[] = {
    floatProperty<AL_EAXREVERB_DENSITY>("density"),
    floatProperty<AL_EAXREVERB_DIFFUSION>("diffusion"),
    floatProperty<AL_EAXREVERB_GAIN>("volume"),
    floatProperty<AL_EAXREVERB_GAINHF>("highVolume"),
    floatProperty<AL_EAXREVERB_GAINLF>("lowVolume"),
    floatProperty<AL_EAXREVERB_DECAY_TIME>("decayTime"),
    floatProperty<AL_EAXREVERB_DECAY_HFRATIO>("decayHighRatio"),
    floatProperty<AL_EAXREVERB_DECAY_LFRATIO>("decayLowRatio"),
    floatProperty<AL_EAXREVERB_REFLECTIONS_GAIN>("reflectedVolume"),
    floatProperty<AL_EAXREVERB_REFLECTIONS_DELAY>("reflectedDelay"),
    vectorProperty<AL_EAXREVERB_REFLECTIONS_PAN>("reflectedPan"),
    floatProperty<AL_EAXREVERB_LATE_REVERB_GAIN>("lateVolume"),
    floatProperty<AL_EAXREVERB_LATE_REVERB_DELAY>("lateDelay"),
    vectorProperty<AL_EAXREVERB_LATE_REVERB_PAN>("latePan"),
    floatProperty<AL_EAXREVERB_ECHO_TIME>("echoDelay"),
    floatProperty<AL_EAXREVERB_ECHO_DEPTH>("echoDepth"),
    floatProperty<AL_EAXREVERB_MODULATION_TIME>("modulationTime"),
    floatProperty<AL_EAXREVERB_MODULATION_DEPTH>("modulationDepth"),
    floatProperty<AL_EAXREVERB_AIR_ABSORPTION_GAINHF>("airAbsorbHighVolume"),
    floatProperty<AL_EAXREVERB_HFREFERENCE>("highReference"),
    floatProperty<AL_EAXREVERB_LFREFERENCE>("lowReference"),
    floatProperty<AL_EAXREVERB_ROOM_ROLLOFF_FACTOR>("radiusScale"),
    boolProperty<AL_EAXREVERB_DECAY_HFLIMIT>("shouldDecayHighLimit"),
};

// Chorus and flanger offer the same property names over their own OpenAL parameters, and both use
// the waveform family that knows only sine and triangle.
constexpr EffectProperty chorusProperties[] = {
    waveformProperty<AL_CHORUS_WAVEFORM, WaveformFamily::ChorusFlanger>("waveform"),
    integerProperty<AL_CHORUS_PHASE>("phase"),
    floatProperty<AL_CHORUS_RATE>("rate"),
    floatProperty<AL_CHORUS_DEPTH>("depth"),
    floatProperty<AL_CHORUS_FEEDBACK>("feedback"),
    floatProperty<AL_CHORUS_DELAY>("delay"),
};

constexpr EffectProperty flangerProperties[] = {
    waveformProperty<AL_FLANGER_WAVEFORM, WaveformFamily::ChorusFlanger>("waveform"),
    integerProperty<AL_FLANGER_PHASE>("phase"),
    floatProperty<AL_FLANGER_RATE>("rate"),
    floatProperty<AL_FLANGER_DEPTH>("depth"),
    floatProperty<AL_FLANGER_FEEDBACK>("feedback"),
    floatProperty<AL_FLANGER_DELAY>("delay"),
};

constexpr EffectProperty compressorProperties[] = {boolProperty<AL_COMPRESSOR_ONOFF>("enabled")};
// Shared by the front speaker and subwoofer classes, whose one parameter is the same gain.
constexpr EffectProperty dedicatedProperties[] = {floatProperty<AL_DEDICATED_GAIN>("volume")};

constexpr EffectProperty distortionProperties[] = {
    floatProperty<AL_DISTORTION_EDGE>("edge"),
    floatProperty<AL_DISTORTION_GAIN>("volume"),
    floatProperty<AL_DISTORTION_LOWPASS_CUTOFF>("lowCutoff"),
    floatProperty<AL_DISTORTION_EQCENTER>("center"),
    floatProperty<AL_DISTORTION_EQBANDWIDTH>("bandwidth"),
};

constexpr EffectProperty echoProperties[] = {
    floatProperty<AL_ECHO_DELAY>("delay"),
    floatProperty<AL_ECHO_LRDELAY>("sideDelay"),
    floatProperty<AL_ECHO_DAMPING>("damping"),
    floatProperty<AL_ECHO_FEEDBACK>("feedback"),
    floatProperty<AL_ECHO_SPREAD>("spread"),
};

// Four bands: the low and high ones have a gain and a cutoff, while the two middle ones have a
// gain, a center and a width.
constexpr EffectProperty equalizerProperties[] = {
    floatProperty<AL_EQUALIZER_LOW_GAIN>("lowVolume"),
    floatProperty<AL_EQUALIZER_LOW_CUTOFF>("lowCutoff"),
    floatProperty<AL_EQUALIZER_MID1_GAIN>("mid1Volume"),
    floatProperty<AL_EQUALIZER_MID1_CENTER>("mid1Center"),
    floatProperty<AL_EQUALIZER_MID1_WIDTH>("mid1Width"),
    floatProperty<AL_EQUALIZER_MID2_GAIN>("mid2Volume"),
    floatProperty<AL_EQUALIZER_MID2_CENTER>("mid2Center"),
    floatProperty<AL_EQUALIZER_MID2_WIDTH>("mid2Width"),
    floatProperty<AL_EQUALIZER_HIGH_GAIN>("highVolume"),
    floatProperty<AL_EQUALIZER_HIGH_CUTOFF>("highCutoff"),
};

// This waveform family has no triangle: a script that sets WAVEFORM_TRIANGLE gets a sine and reads
// back WAVEFORM_SINE.
constexpr EffectProperty ringModulatorProperties[] = {
    floatProperty<AL_RING_MODULATOR_FREQUENCY>("frequency"),
    floatProperty<AL_RING_MODULATOR_HIGHPASS_CUTOFF>("highCutoff"),
    waveformProperty<AL_RING_MODULATOR_WAVEFORM, WaveformFamily::RingModulator>("waveform"),
};

constexpr EffectProperty pitchShifterProperties[] = {
    integerProperty<AL_PITCH_SHIFTER_COARSE_TUNE>("coarseTune"),
    integerProperty<AL_PITCH_SHIFTER_FINE_TUNE>("fineTune"),
};

// The two directions go through as plain EFX numbers, without a translation like that of the
// waveforms, and effectConstants has no names for them.
constexpr EffectProperty frequencyShifterProperties[] = {
    floatProperty<AL_FREQUENCY_SHIFTER_FREQUENCY>("frequency"),
    integerProperty<AL_FREQUENCY_SHIFTER_LEFT_DIRECTION>("leftDir"),
    integerProperty<AL_FREQUENCY_SHIFTER_RIGHT_DIRECTION>("rightDir"),
};

constexpr EffectProperty autoWahProperties[] = {
    floatProperty<AL_AUTOWAH_ATTACK_TIME>("attackTime"),
    floatProperty<AL_AUTOWAH_RELEASE_TIME>("releaseTime"),
    floatProperty<AL_AUTOWAH_RESONANCE>("resonance"),
    floatProperty<AL_AUTOWAH_PEAK_GAIN>("peakGain"),
};

// The vocal morpher does not exist in this OpenAL: an effect made for it stays of the null
// type and refuses the morpher's parameters. Its properties then keep what a script sets,
// inside the parameter's range as a morpher would take it, and read that back (or the
// EFX default), so scripts see their values though the effect makes no sound. On an
// OpenAL that has the morpher they go to OpenAL like every other property.
enum class HeldKind { Integer, Waveform, Float };

// What is needed to stand in for one OpenAL parameter: its kind, which selects the conversion and
// the OpenAL call, its inclusive range, and the value read before anything was set. Doubles hold
// the integer and the float kinds alike.
struct HeldParameter {
  ALenum parameter;
  HeldKind kind;
  // For the waveform these are in the effect's numbering, not in that of the scripts.
  double low, high, initial;
};

// The order is fixed by vocalMorpherProperties, whose accessors name their row by index:
// getHeld<4> is the waveform because that is row 4 here. A row inserted in the middle shifts the
// ones behind it without an error.
constexpr HeldParameter morpherParameters[] = {
    {AL_VOCAL_MORPHER_PHONEMEA, HeldKind::Integer, AL_VOCAL_MORPHER_MIN_PHONEMEA, AL_VOCAL_MORPHER_MAX_PHONEMEA,
     AL_VOCAL_MORPHER_DEFAULT_PHONEMEA},
    {AL_VOCAL_MORPHER_PHONEMEB, HeldKind::Integer, AL_VOCAL_MORPHER_MIN_PHONEMEB, AL_VOCAL_MORPHER_MAX_PHONEMEB,
     AL_VOCAL_MORPHER_DEFAULT_PHONEMEB},
    {AL_VOCAL_MORPHER_PHONEMEA_COARSE_TUNING, HeldKind::Integer, AL_VOCAL_MORPHER_MIN_PHONEMEA_COARSE_TUNING,
     AL_VOCAL_MORPHER_MAX_PHONEMEA_COARSE_TUNING, AL_VOCAL_MORPHER_DEFAULT_PHONEMEA_COARSE_TUNING},
    {AL_VOCAL_MORPHER_PHONEMEB_COARSE_TUNING, HeldKind::Integer, AL_VOCAL_MORPHER_MIN_PHONEMEB_COARSE_TUNING,
     AL_VOCAL_MORPHER_MAX_PHONEMEB_COARSE_TUNING, AL_VOCAL_MORPHER_DEFAULT_PHONEMEB_COARSE_TUNING},
    {AL_VOCAL_MORPHER_WAVEFORM, HeldKind::Waveform, AL_VOCAL_MORPHER_MIN_WAVEFORM, AL_VOCAL_MORPHER_MAX_WAVEFORM,
     AL_VOCAL_MORPHER_DEFAULT_WAVEFORM},
    {AL_VOCAL_MORPHER_RATE, HeldKind::Float, AL_VOCAL_MORPHER_MIN_RATE, AL_VOCAL_MORPHER_MAX_RATE,
     AL_VOCAL_MORPHER_DEFAULT_RATE},
};

// Asks OpenAL for the type the effect really has, not the one requested. If the query fails, type
// keeps the null value and the answer is false.
bool isMorpher(const AudioEffect& e) {
  ALint type = AL_EFFECT_NULL;
  efxEntryPoints.getEffecti(e.effectId, AL_EFFECT_TYPE, &type);
  return type == AL_EFFECT_VOCAL_MORPHER;
}

// Finds the value in one of three places: OpenAL when the effect is a real morpher, otherwise
// heldValues, and the parameter's initial value when nothing has been held yet.
template <size_t I>
int getHeld(lua_State* L) {
  const HeldParameter& p = morpherParameters[I];
  AudioEffect* e = effectArg(L);
  double value = p.initial;
  if (isMorpher(*e)) {
    ALint i = 0;
    ALfloat f = 0;
    if (p.kind == HeldKind::Float)
      efxEntryPoints.getEffectf(e->effectId, p.parameter, &f);
    else
      efxEntryPoints.getEffecti(e->effectId, p.parameter, &i);
    value = p.kind == HeldKind::Float ? double(f) : double(i);
  } else if (auto held = e->heldValues.find(p.parameter); held != e->heldValues.end()) {
    value = held->second;
  }
  // OpenAL, heldValues and initial share the effect's numbering, so one translation here serves
  // the three sources.
  if (p.kind == HeldKind::Waveform) value = waveformFromEffect(WaveformFamily::VocalMorpher, int32_t(value));
  lua_pushnumber(L, value);
  return 1;
}

// Converts the argument first and only then chooses between OpenAL and heldValues, so that both
// receive the same form and getHeld can treat them alike.
template <size_t I>
int setHeld(lua_State* L) {
  const HeldParameter& p = morpherParameters[I];
  AudioEffect* e = effectArg(L);
  double value = 0;
  switch (p.kind) {
    case HeldKind::Integer: value = integerArg(L, 2); break;
    case HeldKind::Waveform:
      // The cast to uint32_t keeps the low 32 bits, as the mask in setWaveform does.
      value = waveformToEffect(WaveformFamily::VocalMorpher, uint32_t(uint64_t(luaToInteger<int64_t>(lua_tonumber(L, 2)))));
      break;
    // Rounded to float even when it is only held, so a script reads back the same precision as
    // from OpenAL: 0.1 returns as about 0.1000000015.
    case HeldKind::Float: value = float(lua_tonumber(L, 2)); break;
  }
  if (isMorpher(*e)) {
    const ALfloat f = float(value);
    if (p.kind != HeldKind::Float)
      efxEntryPoints.effecti(e->effectId, p.parameter, ALint(value));
    else if (allFinite(&f, 1))
      efxEntryPoints.effectf(e->effectId, p.parameter, f);
  } else if (value >= p.low && value <= p.high) {  // NaN: neither
    // A value outside the range is dropped, not clamped, and the one held before stays: phoneme
    // 30, one past Z at 29, changes nothing.
    e->heldValues[p.parameter] = value;
  }
  markDirty(e);
  return 0;
}

// The template arguments are row numbers of morpherParameters and have to match its order.
constexpr EffectProperty vocalMorpherProperties[] = {
    {"phonemeA", getHeld<0>, setHeld<0>},
    {"phonemeB", getHeld<1>, setHeld<1>},
    {"phonemeAtuning", getHeld<2>, setHeld<2>},
    {"phonemeBtuning", getHeld<3>, setHeld<3>},
    {"waveform", getHeld<4>, setHeld<4>},
    {"rate", getHeld<5>, setHeld<5>},
};

struct EffectClass {
  const char* name;
  ALint type;  // its OpenAL effect type
  // A view of one of the constant tables above, which live as long as the program; nothing is
  // copied or owned.
  std::span<const EffectProperty> properties;
};

// In registration order; the last, "AudioEffect", serves every type without a class.
constexpr EffectClass effectClasses[] = {
    {"ChorusEffect", AL_EFFECT_CHORUS, chorusProperties},
    {"CompressorEffect", AL_EFFECT_COMPRESSOR, compressorProperties},
    {"FrontSpeakerEffect", AL_EFFECT_DEDICATED_DIALOGUE, dedicatedProperties},
    {"SubwooferEffect", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT, dedicatedProperties},
    {"DistortionEffect", AL_EFFECT_DISTORTION, distortionProperties},
    {"ReverbEffect", AL_EFFECT_EAXREVERB, reverbProperties},
    {"EchoEffect", AL_EFFECT_ECHO, echoProperties},
    {"EqualizerEffect", AL_EFFECT_EQUALIZER, equalizerProperties},
    {"FlangerEffect", AL_EFFECT_FLANGER, flangerProperties},
    {"RingModEffect", AL_EFFECT_RING_MODULATOR, ringModulatorProperties},
    {"PitchShiftEffect", AL_EFFECT_PITCH_SHIFTER, pitchShifterProperties},
    {"FreqShiftEffect", AL_EFFECT_FREQUENCY_SHIFTER, frequencyShifterProperties},
    {"AutoWahEffect", AL_EFFECT_AUTOWAH, autoWahProperties},
    {"AudioEffect", AL_EFFECT_VOCAL_MORPHER, vocalMorpherProperties},
};

// A type without a row gets the general class. The vocal morpher arrives at the same name through
// its own row.
const char* effectClassFor(ALint type) {
  for (const EffectClass& c : effectClasses)
    if (c.type == type) return c.name;
  return "AudioEffect";
}

// EFFECT_REVERB stands for the EAX reverb, the type whose parameters ReverbEffect and the presets
// use, and not for the plain EFX reverb. The waveform numbers are the scripts' own, which the
// effect_waveforms functions translate for each effect.
constexpr LuaInteger effectConstants[] = {
    {"EFFECT_CHORUS", AL_EFFECT_CHORUS},
    {"EFFECT_COMPRESSOR", AL_EFFECT_COMPRESSOR},
    {"EFFECT_FRONT_SPEAKER", AL_EFFECT_DEDICATED_DIALOGUE},
    {"EFFECT_SUBWOOFER", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT},
    {"EFFECT_DISTORTION", AL_EFFECT_DISTORTION},
    {"EFFECT_REVERB", AL_EFFECT_EAXREVERB},
    {"EFFECT_ECHO", AL_EFFECT_ECHO},
    {"EFFECT_EQUALIZER", AL_EFFECT_EQUALIZER},
    {"EFFECT_FLANGER", AL_EFFECT_FLANGER},
    {"EFFECT_RING_MODULATOR", AL_EFFECT_RING_MODULATOR},
    {"EFFECT_PITCH_SHIFTER", AL_EFFECT_PITCH_SHIFTER},
    {"EFFECT_FREQUENCY_SHIFTER", AL_EFFECT_FREQUENCY_SHIFTER},
    {"EFFECT_AUTOWAH", AL_EFFECT_AUTOWAH},
    {"EFFECT_VOCAL_MORPHER", AL_EFFECT_VOCAL_MORPHER},
    {"WAVEFORM_SINE", 0},
    {"WAVEFORM_TRIANGLE", 1},
    {"WAVEFORM_SAWTOOTH", 2},
    {"WAVEFORM_SQUARE", 3},
};

// Registered without a setter, as an effect's type is chosen when it is made. For an effect whose
// type OpenAL refused this reads the null type, not the one asked for.
int getType(lua_State* L) {
  ALint type = AL_EFFECT_NULL;
  efxEntryPoints.getEffecti(effectArg(L)->effectId, AL_EFFECT_TYPE, &type);
  lua_pushnumber(L, type);
  return 1;
}

int luaMakeAudioEffect(lua_State* L) {
  // Counted before anything is pushed: with a single argument, the new record would itself land at
  // index 2 and look like a shell.
  const bool hasShell = lua_gettop(L) >= 2;
  const ALint type = integerArg(L, 1);
  AudioEffect* e = pushNewEfxRecord<AudioEffect>(L, type);
  // No record could be made; the script gets nil instead of an error and has to test for it.
  if (!e) {
    lua_pushnil(L);
    return 1;
  }
  // OpenAL refuses a type it does not know (the vocal morpher here): the effect stays of
  // the null type, and its class is the one for types without a class of their own.
  ALint actual = AL_EFFECT_NULL;
  efxEntryPoints.getEffecti(e->effectId, AL_EFFECT_TYPE, &actual);
  newClassInstance(L, actual == type ? effectClassFor(type) : "AudioEffect", hasShell ? 2 : 0);
  return 1;
}

// Writes a whole preset into the effect, parameter by parameter. The effect must already be of the
// EAX reverb type, since OpenAL refuses these parameters on another type.
void loadPreset(ALuint id, const EFXEAXREVERBPROPERTIES& p) {
  const EfxEntryPoints& e = efxEntryPoints;
  e.effectf(id, AL_EAXREVERB_DENSITY, p.flDensity);
  e.effectf(id, AL_EAXREVERB_DIFFUSION, p.flDiffusion);
  e.effectf(id, AL_EAXREVERB_GAIN, p.flGain);
  e.effectf(id, AL_EAXREVERB_GAINHF, p.flGainHF);
  e.effectf(id, AL_EAXREVERB_GAINLF, p.flGainLF);
  e.effectf(id, AL_EAXREVERB_DECAY_TIME, p.flDecayTime);
  e.effectf(id, AL_EAXREVERB_DECAY_HFRATIO, p.flDecayHFRatio);
  e.effectf(id, AL_EAXREVERB_DECAY_LFRATIO, p.flDecayLFRatio);
  e.effectf(id, AL_EAXREVERB_REFLECTIONS_GAIN, p.flReflectionsGain);
  e.effectf(id, AL_EAXREVERB_REFLECTIONS_DELAY, p.flReflectionsDelay);
  e.effectfv(id, AL_EAXREVERB_REFLECTIONS_PAN, p.flReflectionsPan);
  e.effectf(id, AL_EAXREVERB_LATE_REVERB_GAIN, p.flLateReverbGain);
  e.effectf(id, AL_EAXREVERB_LATE_REVERB_DELAY, p.flLateReverbDelay);
  e.effectfv(id, AL_EAXREVERB_LATE_REVERB_PAN, p.flLateReverbPan);
  e.effectf(id, AL_EAXREVERB_ECHO_TIME, p.flEchoTime);
  e.effectf(id, AL_EAXREVERB_ECHO_DEPTH, p.flEchoDepth);
  e.effectf(id, AL_EAXREVERB_MODULATION_TIME, p.flModulationTime);
  e.effectf(id, AL_EAXREVERB_MODULATION_DEPTH, p.flModulationDepth);
  e.effectf(id, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.flAirAbsorptionGainHF);
  e.effectf(id, AL_EAXREVERB_HFREFERENCE, p.flHFReference);
  e.effectf(id, AL_EAXREVERB_LFREFERENCE, p.flLFReference);
  e.effectf(id, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor);
  // The one integer among them, a switch, hence effecti.
  e.effecti(id, AL_EAXREVERB_DECAY_HFLIMIT, p.iDecayHFLimit);
}

int luaMakeAudioEffectPreset(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments == 1) lua_newtable(L);  // stands in for the shell: nothing is copied
  // With at least one argument index 2 holds a table by now or whatever the script passed there,
  // so the record pushed next cannot be mistaken for the shell.
  const int shell = arguments >= 1 ? 2 : 0;
  AudioEffect* e = pushNewEfxRecord<AudioEffect>(L, AL_EFFECT_EAXREVERB);
  if (!e) {
    lua_pushnil(L);
    return 1;
  }
  newClassInstance(L, "ReverbEffect", shell);
  // The preset is loaded after the shell, so it wins over the shell's properties.
  loadPreset(e->effectId, reverbPresetTable[reverbPresetIndex(lua_tonumber(L, 1))].properties);
  return 1;
}

constexpr LuaGlobal effectGlobals[] = {
    {"makeAudioEffect", luaMakeAudioEffect},
    {"makeAudioEffectPreset", luaMakeAudioEffectPreset},
};

// Builds one metatable per row of effectClasses. The base descriptor only lends its "type"
// property and gets no metatable itself: the class named "AudioEffect" comes from the last row,
// which adds the morpher's properties.
int buildEffectClasses(lua_State* L) {
  ClassDescriptor base;
  base.name = "AudioEffect";
  addClassProperty(base, "type", getType, nullptr);
  for (const EffectClass& c : effectClasses) {
    ClassDescriptor d;
    d.name = c.name;
    // Each class starts with a fresh descriptor that takes over the base's properties before its
    // own are added.
    inheritClass(d, base);
    for (const EffectProperty& p : c.properties) addClassProperty(d, p.name, p.get, p.set);
    buildClassMetatable(d, L);
    destroyClassDescriptor(d);
  }
  // The base goes last, since each round of the loop inherits from it.
  destroyClassDescriptor(base);
  return 0;
}

}  // namespace

const char* effectConstantName(lua_Integer value) {
  // The table also holds the WAVEFORM_ constants, whose small numbers can equal a value being
  // looked up: 1 matches only WAVEFORM_TRIANGLE, fails the prefix test, and the answer is null.
  for (const LuaInteger& constant : effectConstants)
    if (constant.value == value && std::strncmp(constant.name, "EFFECT_", 7) == 0) return constant.name;
  return nullptr;
}

void registerAudioEffectApi(lua_State* L) {
  registerLuaIntegers(L, effectConstants);
  registerLuaGlobals(L, effectGlobals);
  // Building the metatables allocates in Lua and can raise an error, so it runs inside a protected
  // call.
  runProtected(L, 0, 0, buildEffectClasses);
}

}  // namespace qv
