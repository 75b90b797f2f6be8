// EFX objects on the null device: filters (values stored raw, sent clamped, re-applied
// after a change), zones (ids, sends, the slot a voice still uses), effects of every type
// with their properties, and the 113 reverb presets.
#include <gtest/gtest.h>

#include <AL/efx.h>

#include <cmath>
#include <string>

#include "audio/audio_efx.h"
#include "audio/reverb_presets.h"
#include "support/audio_world.h"

namespace {

float sentFilterValue(const std::string& expression, ALenum parameter, qvtest::AudioWorld& world) {
  static auto getFilterf = reinterpret_cast<LPALGETFILTERF>(alGetProcAddress("alGetFilterf"));
  world.run("__probe = " + expression + ".V_");
  lua_getglobal(world.L, "__probe");
  qv::AudioFilter* f = qv::toAudioFilter(world.L, -1);
  lua_pop(world.L, 1);
  ALfloat value = -1;
  if (f) getFilterf(f->filterId, parameter, &value);
  return value;
}

qv::AudioFilter* filterOf(qvtest::AudioWorld& world, const std::string& expression) {
  world.run("__probe = " + expression + ".V_");
  lua_getglobal(world.L, "__probe");
  qv::AudioFilter* f = qv::toAudioFilter(world.L, -1);
  lua_pop(world.L, 1);
  return f;
}

qv::AudioEffect* effectOf(qvtest::AudioWorld& world, const std::string& expression) {
  world.run("__probe = " + expression + ".V_");
  lua_getglobal(world.L, "__probe");
  qv::AudioEffect* e = qv::toAudioEffect(world.L, -1);
  lua_pop(world.L, 1);
  return e;
}

TEST(AudioFilters, ValuesAreStoredRawAndSentClampedToWhatTheTypeUses) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("f = makeAudioFilter()"), "");
  EXPECT_EQ(world.text("f.type == 3 and f.volume == 1 and f.highVolume == 1 and f.lowVolume == 1"), "true");
  ASSERT_EQ(world.run("f.volume = 2.5 f.lowVolume = -1"), "");
  EXPECT_EQ(world.number("f.volume"), 2.5);
  EXPECT_EQ(world.number("f.lowVolume"), -1);
  EXPECT_EQ(sentFilterValue("f", AL_BANDPASS_GAIN, world), 1.0f);
  EXPECT_EQ(sentFilterValue("f", AL_BANDPASS_GAINLF, world), 0.0f);

  // A volume the type does not use is kept and sent when a type that uses it comes.
  ASSERT_EQ(world.run("f.type = FILTER_HIGHPASS f.highVolume = 0.25"), "");
  EXPECT_EQ(world.number("f.highVolume"), 0.25);
  ASSERT_EQ(world.run("f.type = FILTER_BANDPASS"), "");
  EXPECT_EQ(sentFilterValue("f", AL_BANDPASS_GAINHF, world), 0.25f);

  // Type 7 is stored and refused by OpenAL; it is still a change.
  qv::audioFrameUpdate();
  ASSERT_EQ(world.run("f.type = 7"), "");
  EXPECT_EQ(world.number("f.type"), 7);
  EXPECT_EQ(qv::audioEfx.dirtyAudioFilters.count(filterOf(world, "f")), 1u);
  qv::audioFrameUpdate();
  EXPECT_TRUE(qv::audioEfx.dirtyAudioFilters.empty());
  ASSERT_EQ(world.run("f.type = 7 f.volume = 2.5 f.highVolume = 0.25"), "");  // no change: nothing marked
  EXPECT_TRUE(qv::audioEfx.dirtyAudioFilters.empty());
  ASSERT_EQ(world.run("g = makeAudioFilter({type = FILTER_LOWPASS, volume = 0.5})"), "");
  EXPECT_EQ(sentFilterValue("g", AL_LOWPASS_GAIN, world), 0.5f);
  EXPECT_EQ(qv::audioEfx.dirtyAudioFilters.size(), 1u);
}

TEST(AudioFilters, VoicesGetChangedFiltersAgainAndForgetTheOnesTheyNoLongerUse) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("a = makeAudioFilter() b = makeAudioFilter() s = playAudio({}) t = playAudio({})"
                      " s.filter = a t.filter = a"),
            "");
  EXPECT_EQ(world.text("s.filter == a"), "true");
  qv::AudioFilter* a = filterOf(world, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->userHandles.size(), 2u);
  ASSERT_EQ(world.run("s.filter = b a.volume = 0.5"), "");
  qv::audioFrameUpdate();
  EXPECT_EQ(a->userHandles.size(), 1u);  // s now uses b: its handle left a's users
  EXPECT_EQ(filterOf(world, "b")->userHandles.size(), 1u);
  ASSERT_EQ(world.run("t:Stop() a.volume = 0.25"), "");
  qv::audioFrameUpdate();
  EXPECT_TRUE(a->userHandles.empty());

  // Only filter objects go on a voice; an expired play ignores the assignment.
  EXPECT_NE(world.run("s.filter = nil").find("expected 'AudioFilter' for argument -1"), std::string::npos);
  EXPECT_EQ(world.run("t.filter = nil"), "");
  EXPECT_EQ(world.text("t.filter"), "nil");
  // A handle of another type is an argument error, never read as a filter.
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) rawset(b, 'V_', e.V_)"), "");
  EXPECT_NE(world.run("b.volume = 0.5").find("received 'AudioEffect' but expected 'AudioFilter'"), std::string::npos);
  EXPECT_NE(world.run("local x = b.volume").find("expected 'AudioFilter'"), std::string::npos);
}

TEST(AudioFilters, ARecordLivesAsLongAsItsHandleWhateverAScriptDoesWithVee) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Another object collected with a copy of f's handle must not free f's record.
  ASSERT_EQ(world.run("f = makeAudioFilter() g = makeAudioFilter() rawset(g, 'V_', f.V_) g = nil"
                      " e = makeAudioEffect(EFFECT_ECHO) d = makeAudioEffect(EFFECT_ECHO) rawset(d, 'V_', e.V_) d = nil"
                      " collectgarbage() collectgarbage() f.volume = 0.5 e.delay = 0.125"),
            "");
  EXPECT_EQ(world.number("f.volume"), 0.5);
  EXPECT_EQ(world.number("e.delay"), 0.125);
  EXPECT_EQ(qv::audioEfx.liveFilters.size(), 1u);  // g's own record went with its handle
  EXPECT_EQ(qv::audioEfx.liveEffects.size(), 1u);
  ASSERT_EQ(world.run("f = nil e = nil collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(qv::audioEfx.liveFilters.empty());
  EXPECT_TRUE(qv::audioEfx.liveEffects.empty());
}

TEST(AudioFilters, ABrokenZonesListIsSkippedByTheStepWithAWarning) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("f = makeAudioFilter() z = makeAudioZone() s = playAudio({})"
                      " list = {{z, f}} s.zones = list"
                      " list[1] = setmetatable({}, {__index = function() error('broken entry') end})"
                      " f.volume = 0.5"),
            "");
  qv::audioFrameUpdate();  // raises nothing out of the hook
  EXPECT_NE(world.log().find("broken entry"), std::string::npos) << world.log();
  EXPECT_TRUE(qv::audioEfx.dirtyAudioFilters.empty());
}

TEST(AudioZones, IdsCountFromOneAndSendsFollowTheList) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("a = makeAudioZone() b = makeAudioZone()"), "");
  EXPECT_EQ(world.number("a.V_"), 1);
  EXPECT_EQ(world.number("b.V_"), 2);
  EXPECT_EQ(world.text("tostring(a.effect) .. ' ' .. a.volume .. ' ' .. tostring(a.autoPosition)"), "nil 1.0 true");
  ASSERT_EQ(world.run("b = nil collectgarbage() c = makeAudioZone()"), "");
  EXPECT_EQ(world.number("c.V_"), 3);  // never reused
  ASSERT_EQ(world.run("a.volume = 0.5 a.autoPosition = false"), "");
  EXPECT_EQ(world.text("a.volume .. ' ' .. tostring(a.autoPosition)"), "0.5 false");

  EXPECT_NE(world.run("a.effect = nil").find("expected 'AudioEffect'"), std::string::npos);
  EXPECT_NE(world.run("makeAudioZone(5)").find("expected 'AudioEffect'"), std::string::npos);
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) d = makeAudioZone(e)"), "");
  EXPECT_EQ(world.text("d.effect == e"), "true");

  ASSERT_EQ(world.run("f = makeAudioFilter() s = playAudio({})"
                      " list = {{a}, {c, f}, {zone = a, filter = f}, {}, {filter = f}} s.zones = list"),
            "");
  EXPECT_EQ(world.text("s.zones == list"), "true");
  EXPECT_EQ(filterOf(world, "f")->userHandles.size(), 1u);
  EXPECT_NE(world.run("s.zones = {{a, 5}}").find("expected 'AudioFilter'"), std::string::npos);
  EXPECT_EQ(world.text("s.zones == list"), "true");  // a refused list is not stored
  ASSERT_EQ(world.run("s.zones = nil"), "");
  EXPECT_EQ(world.text("s.zones"), "nil");
  ASSERT_EQ(world.run("odd = setmetatable({{a}}, {}) s.zones = odd"), "");
  EXPECT_EQ(world.text("s.zones == odd"), "true");
}

TEST(AudioZones, AZoneAVoiceStillSendsToIsCollectedWithAWarning) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("z = makeAudioZone() s = playAudio({}) s.zones = {{z}} s.zones = {} z = nil collectgarbage()"),
            "");
  EXPECT_NE(world.log().find("AudioEnv slowdown"), std::string::npos) << world.log();
  EXPECT_TRUE(qv::audioEfx.audioZoneMap.empty());
}

TEST(AudioEffects, EveryTypesPropertiesRoundTripThroughOpenAL) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  const std::string check = R"(
local function near(a, b)
  if type(a) == 'table' then return near(a[1], b[1]) and near(a[2], b[2]) and near(a[3], b[3]) end
  if type(a) == 'number' then return math.abs(a - b) <= 1e-4 * math.max(1, math.abs(b)) end
  return a == b
end
local cases = {
  {EFFECT_REVERB, 'ReverbEffect', {density = 0.5, diffusion = 0.5, volume = 0.5, highVolume = 0.5,
    lowVolume = 0.5, decayTime = 2, decayHighRatio = 1.5, decayLowRatio = 1.5, reflectedVolume = 1,
    reflectedDelay = 0.1, reflectedPan = {0.5, 0, 0}, lateVolume = 2, lateDelay = 0.05, latePan = {0, 0.5, 0},
    echoDelay = 0.2, echoDepth = 0.5, modulationTime = 1, modulationDepth = 0.5, airAbsorbHighVolume = 0.95,
    highReference = 4000, lowReference = 200, radiusScale = 2, shouldDecayHighLimit = false}},
  {EFFECT_CHORUS, 'ChorusEffect', {waveform = WAVEFORM_SINE, phase = 45, rate = 2, depth = 0.5, feedback = 0.5, delay = 0.01}},
  {EFFECT_COMPRESSOR, 'CompressorEffect', {enabled = false}},
  {EFFECT_FRONT_SPEAKER, 'FrontSpeakerEffect', {volume = 0.5}},
  {EFFECT_SUBWOOFER, 'SubwooferEffect', {volume = 0.5}},
  {EFFECT_DISTORTION, 'DistortionEffect', {edge = 0.5, volume = 0.5, lowCutoff = 5000, center = 2000, bandwidth = 2000}},
  {EFFECT_ECHO, 'EchoEffect', {delay = 0.1, sideDelay = 0.2, damping = 0.7, feedback = 0.7, spread = -0.5}},
  {EFFECT_EQUALIZER, 'EqualizerEffect', {lowVolume = 0.5, lowCutoff = 100, mid1Volume = 0.5, mid1Center = 300,
    mid1Width = 0.5, mid2Volume = 0.5, mid2Center = 4000, mid2Width = 0.5, highVolume = 0.5, highCutoff = 5000}},
  {EFFECT_FLANGER, 'FlangerEffect', {waveform = WAVEFORM_SINE, phase = 45, rate = 2, depth = 0.5, feedback = 0.5, delay = 0.002}},
  {EFFECT_RING_MODULATOR, 'RingModEffect', {frequency = 200, highCutoff = 1000, waveform = WAVEFORM_SQUARE}},
  {EFFECT_PITCH_SHIFTER, 'PitchShiftEffect', {coarseTune = 5, fineTune = 20}},
  {EFFECT_FREQUENCY_SHIFTER, 'FreqShiftEffect', {frequency = 100, leftDir = 1, rightDir = 2}},
  {EFFECT_AUTOWAH, 'AutoWahEffect', {attackTime = 0.1, releaseTime = 0.1, resonance = 100, peakGain = 10}},
}
local problems = {}
for _, c in ipairs(cases) do
  local e = makeAudioEffect(c[1])
  local class = e._CLASSNM
  if e.type ~= c[1] then
    problems[#problems + 1] = c[2] .. ' refused (type ' .. tostring(e.type) .. ', class ' .. tostring(class) .. ')'
  else
    if class ~= c[2] then problems[#problems + 1] = c[2] .. ' has class ' .. tostring(class) end
    for name, value in pairs(c[3]) do
      e[name] = value
      if not near(e[name], value) then problems[#problems + 1] = c[2] .. '.' .. name .. ' reads ' .. tostring(e[name]) end
    end
  end
end
result = table.concat(problems, '; ')
)";
  ASSERT_EQ(world.run(check), "");
  EXPECT_EQ(world.text("result"), "");
}

TEST(AudioEffects, ClassesTypesWaveformsAndTheDirtySet) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  EXPECT_EQ(world.text("EFFECT_REVERB .. ' ' .. EFFECT_SUBWOOFER .. ' ' .. EFFECT_FRONT_SPEAKER .. ' ' .. "
                       "math.type(EFFECT_CHORUS)"),
            "32768 36864 36865 integer");
  struct Case {
    const char* make;
    const char* classAndType;
  };
  const Case cases[] = {
      {"makeAudioEffect(EFFECT_VOCAL_MORPHER)", "AudioEffect 0"},  // this OpenAL lacks it
      {"makeAudioEffect(1)", "AudioEffect 1"},                      // the standard reverb
      {"makeAudioEffect(99)", "AudioEffect 0"},
      {"makeAudioEffect(EFFECT_REVERB)", "ReverbEffect 32768"},
      {"makeAudioEffect(EFFECT_CHORUS)", "ChorusEffect 2"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(world.run(std::string("e = ") + c.make), "") << c.make;
    EXPECT_EQ(world.text("string.format('%s %d', e._CLASSNM, e.type)"), c.classAndType) << c.make;
  }
  EXPECT_EQ(world.text("makeAudioEffect(EFFECT_VOCAL_MORPHER).phonemeA ~= nil"), "true");
  EXPECT_EQ(world.text("makeAudioEffect(EFFECT_CHORUS).phonemeA"), "nil");
  const char* waveforms[][2] = {
      {"c = makeAudioEffect(EFFECT_CHORUS) c.waveform = WAVEFORM_SAWTOOTH x = c.waveform", "1"},
      {"c = makeAudioEffect(EFFECT_CHORUS) c.waveform = WAVEFORM_SQUARE x = c.waveform", "1"},
      {"r = makeAudioEffect(EFFECT_RING_MODULATOR) r.waveform = WAVEFORM_TRIANGLE x = r.waveform", "0"},
      {"r = makeAudioEffect(EFFECT_RING_MODULATOR) r.waveform = WAVEFORM_SAWTOOTH x = r.waveform", "2"},
      {"f = makeAudioEffect(EFFECT_FLANGER) f.phase = 2.9 x = f.phase", "2"},
      {"r = makeAudioEffect(EFFECT_REVERB) r.latePan = {0.1, 0.1, 0.1} r.latePan = 5 x = r.latePan[1] + r.latePan[2]",
       "0"},
      {"r = makeAudioEffect(EFFECT_REVERB) r.reflectedPan = {x = 0.5} x = r.reflectedPan[1]", "0.5"},
      {"e = makeAudioEffect(EFFECT_ECHO, {delay = 0.125}) x = e.delay", "0.125"},
  };
  for (auto& w : waveforms) {
    ASSERT_EQ(world.run(w[0]), "") << w[0];
    EXPECT_EQ(world.text("string.format('%g', x)"), w[1]) << w[0];
  }
  // A property without a setter becomes a plain field of the object.
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) e.type = 'mine'"), "");
  EXPECT_EQ(world.text("e.type"), "mine");

  qv::audioFrameUpdate();
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) e.delay = 0.1"), "");
  qv::audioFrameUpdate();
  ASSERT_EQ(world.run("e.delay = 0.1"), "");  // the same value still marks it
  EXPECT_EQ(qv::audioEfx.dirtyAudioEffects.count(effectOf(world, "e")), 1u);

  // Zones that moved to another effect leave the first one's users at its next change.
  ASSERT_EQ(world.run("E = makeAudioEffect(EFFECT_ECHO) F = makeAudioEffect(EFFECT_CHORUS)"
                      " z1 = makeAudioZone(E) z2 = makeAudioZone(E) z2.effect = F E.delay = 0.2"),
            "");
  qv::audioFrameUpdate();
  qv::AudioEffect* E = effectOf(world, "E");
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->zoneIds.size(), 1u);
  EXPECT_EQ(E->zoneIds.count(uint64_t(world.number("z1.V_"))), 1u);
  EXPECT_TRUE(qv::audioEfx.dirtyAudioEffects.empty());
  ASSERT_EQ(world.run("f = makeAudioFilter() rawset(E, 'V_', f.V_)"), "");
  EXPECT_NE(world.run("E.delay = 0.3").find("received 'AudioFilter' but expected 'AudioEffect'"), std::string::npos);
}

TEST(AudioPresets, EveryPresetLoadsAndReadsBack) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  for (size_t i = 0; i < qv::reverbPresetCount; ++i) {
    const EFXEAXREVERBPROPERTIES& p = qv::reverbPresetTable[i].properties;
    const std::string index = std::to_string(i);
    ASSERT_EQ(world.run("p = makeAudioEffectPreset(REVERB." + std::string(qv::reverbPresetTable[i].name) + ")"), "");
    EXPECT_EQ(world.number("REVERB." + std::string(qv::reverbPresetTable[i].name)), double(i));
    EXPECT_FLOAT_EQ(float(world.number("p.decayTime")), p.flDecayTime) << i;
    EXPECT_FLOAT_EQ(float(world.number("p.density")), p.flDensity) << i;
    EXPECT_FLOAT_EQ(float(world.number("p.lateVolume")), p.flLateReverbGain) << i;
    EXPECT_FLOAT_EQ(float(world.number("p.highReference")), p.flHFReference) << i;
    EXPECT_FLOAT_EQ(float(world.number("p.modulationDepth")), p.flModulationDepth) << i;
    EXPECT_EQ(world.text("p.shouldDecayHighLimit"), p.iDecayHFLimit ? "true" : "false") << i;
  }
  struct Case {
    const char* index;
    const char* decayAndLimit;
  };
  const Case cases[] = {{"-1", "1.49 true"}, {"113", "1.49 true"}, {"'cave'", "1.49 true"}, {"", "1.49 true"},
                        {"8.9", "2.91 false"}, {"4294967297", "0.17 true"}, {"REVERB.CAVE", "2.91 false"}};
  for (const Case& c : cases) {
    ASSERT_EQ(world.run(std::string("p = makeAudioEffectPreset(") + c.index + ")"), "") << c.index;
    EXPECT_EQ(world.text("string.format('%.2f', p.decayTime) .. ' ' .. tostring(p.shouldDecayHighLimit)"),
              c.decayAndLimit)
        << c.index;
  }
  EXPECT_EQ(world.number("REVERB.CASTLE_SMALLROOM"), 26);
  ASSERT_EQ(world.run("p = makeAudioEffectPreset(REVERB.GENERIC, {decayTime = 5, label = 7})"), "");
  EXPECT_EQ(world.text("string.format('%.2f %d %d ', p.decayTime, p.label, p.type) .. "
                       "p._CLASSNM"),
            "1.49 7 32768 ReverbEffect");
  ASSERT_EQ(world.run("p = makeAudioEffectPreset(REVERB.OUTDOORS_CREEK) q = p.reflectedPan l = p.latePan"), "");
  EXPECT_EQ(world.text("1 / q[3]"), "-inf");  // -0.0 kept
  EXPECT_EQ(world.text("l[1] .. l[2] .. l[3]"), "0.00.00.0");
  EXPECT_EQ(world.text("PHONEME.A .. ' ' .. PHONEME.Z .. ' ' .. REVERB.SMALLWATERROOM"), "0 29 112");
}

}  // namespace
