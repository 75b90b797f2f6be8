// Effect objects: one class per EFX effect type, every parameter a property that reads
// from and writes to OpenAL; and the reverb presets.

#include <AL/efx.h>

#include <new>
#include <string>

#include "audio/al_entry_points.h"
#include "audio/audio_efx.h"
#include "audio/effect_waveforms.h"
#include "audio/lua_audio_parts.h"
#include "audio/reverb_presets.h"
#include "core/log.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Property functions take the record only from a handle named AudioEffect.
AudioEffect* effectArg(lua_State* L) { return static_cast<AudioEffect*>(checkHandleArg(L, audioEffectHandleName)); }

void markDirty(AudioEffect* e) { audioEfx.dirtyAudioEffects.insert(e); }

int32_t integerArg(lua_State* L, int index) { return luaToInteger<int32_t>(lua_tonumber(L, index)); }

// A getter whose parameter OpenAL refuses answers the value it was given: 0.
template <ALenum P>
int getFloat(lua_State* L) {
  ALfloat value = 0;
  efxEntryPoints.getEffectf(effectArg(L)->effectId, P, &value);
  lua_pushnumber(L, value);
  return 1;
}

template <ALenum P>
int setFloat(lua_State* L) {
  AudioEffect* e = effectArg(L);
  efxEntryPoints.effectf(e->effectId, P, float(lua_tonumber(L, 2)));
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
  if (lua_istable(L, 2)) readVectorArg(L, 2, &x, &y, &z);
  const ALfloat v[3] = {float(x), float(y), float(z)};
  efxEntryPoints.effectfv(e->effectId, P, v);
  markDirty(e);
  return 0;
}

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
  const uint32_t v = uint32_t(uint64_t(luaToInteger<int64_t>(lua_tonumber(L, 2))) & 0xFFFFFFFFu);
  efxEntryPoints.effecti(e->effectId, P, waveformToEffect(F, v));
  markDirty(e);
  return 0;
}

#define QV_FLOAT(name, P) addClassProperty(d, name, getFloat<P>, setFloat<P>)
#define QV_INTEGER(name, P) addClassProperty(d, name, getInteger<P>, setInteger<P>)
#define QV_BOOL(name, P) addClassProperty(d, name, getBool<P>, setBool<P>)
#define QV_VECTOR(name, P) addClassProperty(d, name, getVector<P>, setVector<P>)
#define QV_WAVEFORM(name, P, F) addClassProperty(d, name, getWaveform<P, F>, setWaveform<P, F>)

void describeReverb(ClassDescriptor& d) {
  QV_FLOAT("density", AL_EAXREVERB_DENSITY);
  QV_FLOAT("diffusion", AL_EAXREVERB_DIFFUSION);
  QV_FLOAT("volume", AL_EAXREVERB_GAIN);
  QV_FLOAT("highVolume", AL_EAXREVERB_GAINHF);
  QV_FLOAT("lowVolume", AL_EAXREVERB_GAINLF);
  QV_FLOAT("decayTime", AL_EAXREVERB_DECAY_TIME);
  QV_FLOAT("decayHighRatio", AL_EAXREVERB_DECAY_HFRATIO);
  QV_FLOAT("decayLowRatio", AL_EAXREVERB_DECAY_LFRATIO);
  QV_FLOAT("reflectedVolume", AL_EAXREVERB_REFLECTIONS_GAIN);
  QV_FLOAT("reflectedDelay", AL_EAXREVERB_REFLECTIONS_DELAY);
  QV_VECTOR("reflectedPan", AL_EAXREVERB_REFLECTIONS_PAN);
  QV_FLOAT("lateVolume", AL_EAXREVERB_LATE_REVERB_GAIN);
  QV_FLOAT("lateDelay", AL_EAXREVERB_LATE_REVERB_DELAY);
  QV_VECTOR("latePan", AL_EAXREVERB_LATE_REVERB_PAN);
  QV_FLOAT("echoDelay", AL_EAXREVERB_ECHO_TIME);
  QV_FLOAT("echoDepth", AL_EAXREVERB_ECHO_DEPTH);
  QV_FLOAT("modulationTime", AL_EAXREVERB_MODULATION_TIME);
  QV_FLOAT("modulationDepth", AL_EAXREVERB_MODULATION_DEPTH);
  QV_FLOAT("airAbsorbHighVolume", AL_EAXREVERB_AIR_ABSORPTION_GAINHF);
  QV_FLOAT("highReference", AL_EAXREVERB_HFREFERENCE);
  QV_FLOAT("lowReference", AL_EAXREVERB_LFREFERENCE);
  QV_FLOAT("radiusScale", AL_EAXREVERB_ROOM_ROLLOFF_FACTOR);
  QV_BOOL("shouldDecayHighLimit", AL_EAXREVERB_DECAY_HFLIMIT);
}

void describeChorus(ClassDescriptor& d) {
  QV_WAVEFORM("waveform", AL_CHORUS_WAVEFORM, WaveformFamily::ChorusFlanger);
  QV_INTEGER("phase", AL_CHORUS_PHASE);
  QV_FLOAT("rate", AL_CHORUS_RATE);
  QV_FLOAT("depth", AL_CHORUS_DEPTH);
  QV_FLOAT("feedback", AL_CHORUS_FEEDBACK);
  QV_FLOAT("delay", AL_CHORUS_DELAY);
}

void describeFlanger(ClassDescriptor& d) {
  QV_WAVEFORM("waveform", AL_FLANGER_WAVEFORM, WaveformFamily::ChorusFlanger);
  QV_INTEGER("phase", AL_FLANGER_PHASE);
  QV_FLOAT("rate", AL_FLANGER_RATE);
  QV_FLOAT("depth", AL_FLANGER_DEPTH);
  QV_FLOAT("feedback", AL_FLANGER_FEEDBACK);
  QV_FLOAT("delay", AL_FLANGER_DELAY);
}

void describeCompressor(ClassDescriptor& d) { QV_BOOL("enabled", AL_COMPRESSOR_ONOFF); }
void describeDedicated(ClassDescriptor& d) { QV_FLOAT("volume", AL_DEDICATED_GAIN); }

void describeDistortion(ClassDescriptor& d) {
  QV_FLOAT("edge", AL_DISTORTION_EDGE);
  QV_FLOAT("volume", AL_DISTORTION_GAIN);
  QV_FLOAT("lowCutoff", AL_DISTORTION_LOWPASS_CUTOFF);
  QV_FLOAT("center", AL_DISTORTION_EQCENTER);
  QV_FLOAT("bandwidth", AL_DISTORTION_EQBANDWIDTH);
}

void describeEcho(ClassDescriptor& d) {
  QV_FLOAT("delay", AL_ECHO_DELAY);
  QV_FLOAT("sideDelay", AL_ECHO_LRDELAY);
  QV_FLOAT("damping", AL_ECHO_DAMPING);
  QV_FLOAT("feedback", AL_ECHO_FEEDBACK);
  QV_FLOAT("spread", AL_ECHO_SPREAD);
}

void describeEqualizer(ClassDescriptor& d) {
  QV_FLOAT("lowVolume", AL_EQUALIZER_LOW_GAIN);
  QV_FLOAT("lowCutoff", AL_EQUALIZER_LOW_CUTOFF);
  QV_FLOAT("mid1Volume", AL_EQUALIZER_MID1_GAIN);
  QV_FLOAT("mid1Center", AL_EQUALIZER_MID1_CENTER);
  QV_FLOAT("mid1Width", AL_EQUALIZER_MID1_WIDTH);
  QV_FLOAT("mid2Volume", AL_EQUALIZER_MID2_GAIN);
  QV_FLOAT("mid2Center", AL_EQUALIZER_MID2_CENTER);
  QV_FLOAT("mid2Width", AL_EQUALIZER_MID2_WIDTH);
  QV_FLOAT("highVolume", AL_EQUALIZER_HIGH_GAIN);
  QV_FLOAT("highCutoff", AL_EQUALIZER_HIGH_CUTOFF);
}

void describeRingModulator(ClassDescriptor& d) {
  QV_FLOAT("frequency", AL_RING_MODULATOR_FREQUENCY);
  QV_FLOAT("highCutoff", AL_RING_MODULATOR_HIGHPASS_CUTOFF);
  QV_WAVEFORM("waveform", AL_RING_MODULATOR_WAVEFORM, WaveformFamily::RingModulator);
}

void describePitchShifter(ClassDescriptor& d) {
  QV_INTEGER("coarseTune", AL_PITCH_SHIFTER_COARSE_TUNE);
  QV_INTEGER("fineTune", AL_PITCH_SHIFTER_FINE_TUNE);
}

void describeFrequencyShifter(ClassDescriptor& d) {
  QV_FLOAT("frequency", AL_FREQUENCY_SHIFTER_FREQUENCY);
  QV_INTEGER("leftDir", AL_FREQUENCY_SHIFTER_LEFT_DIRECTION);
  QV_INTEGER("rightDir", AL_FREQUENCY_SHIFTER_RIGHT_DIRECTION);
}

void describeAutoWah(ClassDescriptor& d) {
  QV_FLOAT("attackTime", AL_AUTOWAH_ATTACK_TIME);
  QV_FLOAT("releaseTime", AL_AUTOWAH_RELEASE_TIME);
  QV_FLOAT("resonance", AL_AUTOWAH_RESONANCE);
  QV_FLOAT("peakGain", AL_AUTOWAH_PEAK_GAIN);
}

void describeVocalMorpher(ClassDescriptor& d) {
  QV_INTEGER("phonemeA", AL_VOCAL_MORPHER_PHONEMEA);
  QV_INTEGER("phonemeB", AL_VOCAL_MORPHER_PHONEMEB);
  QV_INTEGER("phonemeAtuning", AL_VOCAL_MORPHER_PHONEMEA_COARSE_TUNING);
  QV_INTEGER("phonemeBtuning", AL_VOCAL_MORPHER_PHONEMEB_COARSE_TUNING);
  QV_WAVEFORM("waveform", AL_VOCAL_MORPHER_WAVEFORM, WaveformFamily::VocalMorpher);
  QV_FLOAT("rate", AL_VOCAL_MORPHER_RATE);
}

#undef QV_FLOAT
#undef QV_INTEGER
#undef QV_BOOL
#undef QV_VECTOR
#undef QV_WAVEFORM

struct EffectClass {
  const char* name;
  ALint type;  // its OpenAL effect type
  void (*describe)(ClassDescriptor&);
};

// In registration order; the last, "AudioEffect", serves every type without a class.
constexpr EffectClass effectClasses[] = {
    {"ChorusEffect", AL_EFFECT_CHORUS, describeChorus},
    {"CompressorEffect", AL_EFFECT_COMPRESSOR, describeCompressor},
    {"FrontSpeakerEffect", AL_EFFECT_DEDICATED_DIALOGUE, describeDedicated},
    {"SubwooferEffect", AL_EFFECT_DEDICATED_LOW_FREQUENCY_EFFECT, describeDedicated},
    {"DistortionEffect", AL_EFFECT_DISTORTION, describeDistortion},
    {"ReverbEffect", AL_EFFECT_EAXREVERB, describeReverb},
    {"EchoEffect", AL_EFFECT_ECHO, describeEcho},
    {"EqualizerEffect", AL_EFFECT_EQUALIZER, describeEqualizer},
    {"FlangerEffect", AL_EFFECT_FLANGER, describeFlanger},
    {"RingModEffect", AL_EFFECT_RING_MODULATOR, describeRingModulator},
    {"PitchShiftEffect", AL_EFFECT_PITCH_SHIFTER, describePitchShifter},
    {"FreqShiftEffect", AL_EFFECT_FREQUENCY_SHIFTER, describeFrequencyShifter},
    {"AutoWahEffect", AL_EFFECT_AUTOWAH, describeAutoWah},
    {"AudioEffect", AL_EFFECT_VOCAL_MORPHER, describeVocalMorpher},
};

const char* effectClassFor(ALint type) {
  for (const EffectClass& c : effectClasses)
    if (c.type == type) return c.name;
  return "AudioEffect";
}

struct EffectConstant {
  const char* name;
  lua_Integer value;
};

constexpr EffectConstant effectConstants[] = {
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

int finalizeEffect(lua_State* L) {
  AudioEffect* e = toAudioEffect(L, 1);
  if (!e || audioEfx.liveEffects.erase(e) == 0) return 0;
  efxEntryPoints.deleteEffects(1, &e->effectId);
  audioEfx.dirtyAudioEffects.erase(e);
  delete e;
  return 0;
}

int getType(lua_State* L) {
  ALint type = AL_EFFECT_NULL;
  efxEntryPoints.getEffecti(effectArg(L)->effectId, AL_EFFECT_TYPE, &type);
  lua_pushnumber(L, type);
  return 1;
}

// A new effect of `type` wrapped as a handle on the stack top; null when the record
// cannot be made.
AudioEffect* pushNewEffect(lua_State* L, ALint type) {
  auto* e = new (std::nothrow) AudioEffect;
  if (!e) return nullptr;
  efxEntryPoints.genEffects(1, &e->effectId);
  efxEntryPoints.effecti(e->effectId, AL_EFFECT_TYPE, type);
  try {
    audioEfx.liveEffects.insert(e);
    newHandle(L, audioEffectHandleName, e);
    setHandleFinaliser(L, "qv.AudioEffectHandle", finalizeEffect);
  } catch (...) {
    audioEfx.liveEffects.erase(e);
    efxEntryPoints.deleteEffects(1, &e->effectId);
    delete e;
    logError("OOM");
    throw;
  }
  return e;
}

int luaMakeAudioEffect(lua_State* L) {
  const bool hasShell = lua_gettop(L) >= 2;
  const ALint type = integerArg(L, 1);
  AudioEffect* e = pushNewEffect(L, type);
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
  e.effecti(id, AL_EAXREVERB_DECAY_HFLIMIT, p.iDecayHFLimit);
}

int luaMakeAudioEffectPreset(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments == 1) lua_newtable(L);  // stands in for the shell: nothing is copied
  const int shell = arguments >= 1 ? 2 : 0;
  AudioEffect* e = pushNewEffect(L, AL_EFFECT_EAXREVERB);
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

int setEffectConstants(lua_State* L) {
  for (const EffectConstant& constant : effectConstants) {
    lua_pushinteger(L, constant.value);
    lua_setglobal(L, constant.name);
  }
  return 0;
}

int buildEffectClasses(lua_State* L) {
  ClassDescriptor base;
  base.name = "AudioEffect";
  addClassProperty(base, "type", getType, nullptr);
  for (const EffectClass& c : effectClasses) {
    ClassDescriptor d;
    d.name = c.name;
    inheritClass(d, base);
    c.describe(d);
    buildClassMetatable(d, L);
    destroyClassDescriptor(d);
  }
  destroyClassDescriptor(base);
  return 0;
}

}  // namespace

void registerAudioEffectApi(lua_State* L) {
  runProtected(L, 0, 0, setEffectConstants);
  registerLuaGlobals(L, effectGlobals);
  runProtected(L, 0, 0, buildEffectClasses);
}

}  // namespace qv
