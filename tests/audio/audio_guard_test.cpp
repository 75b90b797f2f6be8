// No number a script hands the audio API reaches OpenAL unless the entry point accepts it:
// NaN, the infinities and values past a parameter's range are ignored (the old value
// stays, and OpenAL's error state stays clean, so nothing was sent), while the range's
// ends are taken. Each is set while a voice plays on the null backend.
#include <gtest/gtest.h>

#include <AL/alext.h>
#include <AL/efx.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "audio/al_entry_points.h"
#include "audio/al_guard.h"
#include "audio/audio_efx.h"
#include "audio/voices.h"
#include "support/audio_world.h"

namespace {

using Reader = std::function<double(qvtest::AudioWorld&)>;

struct GuardedValue {
  std::string assign;  // Lua with one "%" where the value goes
  Reader read;
  std::string low, high;               // the range's ends, both taken
  std::vector<std::string> refused;    // besides NaN and the infinities
  std::string start = "0.5";           // in range, and neither end
  double tolerance = 0;                // of what reads back
};

std::string withValue(const std::string& assign, const std::string& value) {
  std::string code = assign;
  code.replace(code.find('%'), 1, "(" + value + ")");
  return code;
}

Reader lua(const std::string& expression) {
  return [expression](qvtest::AudioWorld& world) { return world.number(expression); };
}

Reader listenerf(ALenum parameter) {
  return [parameter](qvtest::AudioWorld&) {
    ALfloat value = -1;
    alGetListenerf(parameter, &value);
    return double(value);
  };
}

Reader listenerComponent(ALenum parameter, int index) {
  return [parameter, index](qvtest::AudioWorld&) {
    ALfloat values[6] = {-1, -1, -1, -1, -1, -1};
    alGetListenerfv(parameter, values);
    return double(values[index]);
  };
}

Reader contextFloat(ALenum parameter) {
  return [parameter](qvtest::AudioWorld&) { return double(alGetFloat(parameter)); };
}

Reader sentFilterGain(ALenum parameter) {
  return [parameter](qvtest::AudioWorld& world) {
    static auto getFilterf = reinterpret_cast<LPALGETFILTERF>(alGetProcAddress("alGetFilterf"));
    world.run("__probe = f.V_");
    lua_getglobal(world.L, "__probe");
    qv::AudioFilter* f = qv::toAudioFilter(world.L, -1);
    lua_pop(world.L, 1);
    ALfloat value = -1;
    if (f) getFilterf(f->filterId, parameter, &value);
    return double(value);
  };
}

bool same(double read, double wanted, double tolerance) { return read == wanted || std::fabs(read - wanted) <= tolerance; }

// Lets OpenAL's mixer run twice over what was just sent: each of its passes first takes
// the updates waiting, then moves the voices on, so a voice whose offset moved twice was
// mixed with them.
bool mixedTwice(qvtest::AudioWorld& world, const std::string& voice) {
  for (int pass = 0; pass < 2; ++pass) {
    if (!world.run("__offset = " + voice + ".offset").empty()) return false;
    if (!world.stepUntil(voice + ".offset ~= __offset")) return false;
  }
  return true;
}

const std::string kMaxFloat = "3.4028234663852886e38";  // the largest finite float
const std::string kPastFloat = "1e39";                   // a float infinity once converted

std::vector<GuardedValue> guardedValues() {
  const std::vector<std::string> negative = {"-1"}, pastUnit = {"-1", "1.001"};
  return {
      // AudioSrc properties that are one source parameter (a mono voice: volume is the gain).
      {"s.volume = %", lua("s.volume"), "0", kMaxFloat, {"-1", kPastFloat}},
      {"s.pitch = %", lua("s.pitch"), "0", kMaxFloat, {"-1", kPastFloat}},
      {"s.innerRadius = %", lua("s.innerRadius"), "0", kMaxFloat, {"-1", kPastFloat}},
      {"s.radiusScale = %", lua("s.radiusScale"), "0", kMaxFloat, {"-1", kPastFloat}},
      {"s.minVolume = %", lua("s.minVolume"), "0", kMaxFloat, {"-1", kPastFloat}},
      {"s.maxVolume = %", lua("s.maxVolume"), "0", kMaxFloat, {"-1", kPastFloat}},
      // No limit is the outer radius's own value (its reset value): +infinity is taken.
      {"s.outerRadius = %", lua("s.outerRadius"), "0", "math.huge", negative},
      {"s.airAbsorb = %", lua("s.airAbsorb"), "0", "10", {"-1", "10.001"}},
      {"s.zoneRadiusScale = %", lua("s.zoneRadiusScale"), "0", "10", {"-1", "10.001"}},
      {"s.innerArc = %", lua("s.innerArc"), "0", "360", {"-1", "360.5"}},
      {"s.outerArc = %", lua("s.outerArc"), "0", "360", {"-1", "360.5"}},
      {"s.outerArcVolume = %", lua("s.outerArcVolume"), "0", "1", pastUnit},
      {"s.outerArcHighVolume = %", lua("s.outerArcHighVolume"), "0", "1", pastUnit},
      {"s.direction = %", lua("s.direction"), "0", "3", {}, "0.5", 1e-6},
      {"s.position = {1, %, 2}", lua("s.position[2]"), "-" + kMaxFloat, kMaxFloat, {kPastFloat}},
      {"s.velocity = {%, 1, 2}", lua("s.velocity[1]"), "-" + kMaxFloat, kMaxFloat, {kPastFloat}},
      // The listener and the context.
      {"setGameVolume(%)", listenerf(AL_GAIN), "0", kMaxFloat, {"-1", kPastFloat}},
      {"setAirAbsorbScale(%)", listenerf(AL_METERS_PER_UNIT), "1e-30", kMaxFloat, {"0", "-1", kPastFloat}},
      {"setSpeedOfSound(%)", contextFloat(AL_SPEED_OF_SOUND), "1e-30", kMaxFloat, {"0", "-1", kPastFloat}},
      {"setDopplerFactor(%)", contextFloat(AL_DOPPLER_FACTOR), "0", kMaxFloat, {"-1", kPastFloat}},
      {"setListenerPosition({%, 0, 0})", listenerComponent(AL_POSITION, 0), "-" + kMaxFloat, kMaxFloat, {kPastFloat}},
      {"setListenerVelocity({0, 0, %})", listenerComponent(AL_VELOCITY, 2), "-" + kMaxFloat, kMaxFloat, {kPastFloat}},
      {"setListenerOrientation({0, 0, -1}, {0, %, 0})", listenerComponent(AL_ORIENTATION, 4), "-" + kMaxFloat,
       kMaxFloat, {kPastFloat}},
      // EFX objects: a zone's gain; an effect's parameters, whose ranges OpenAL checks itself
      // (it lets no NaN or infinity through them), so only the non-finite are held back.
      {"z.volume = %", lua("z.volume"), "0", "1", pastUnit},
      {"e.delay = %", lua("e.delay"), "0", "0.207", {}, "0.1"},
      {"r.reflectedPan = {%, 0, 0}", lua("r.reflectedPan[1]"), "-1", "1", {}},
  };
}

TEST(AudioGuard, NoNumberOutsideWhatOpenALTakesReachesItWhileAVoicePlays) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("hum", 1.0, 1);
  world.openClip("hum", "hum");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio(hum, {loop = LOOP_ALL}) z = makeAudioZone()"
                      " e = makeAudioEffect(EFFECT_ECHO) r = makeAudioEffect(EFFECT_REVERB)"),
            "");
  // The mixer derives values from the listener's and the effects' together: voices away
  // from the listener send to zones holding every class of effect (the standard reverb,
  // type 1, too) while the values change, and each end of a range is mixed.
  ASSERT_EQ(world.run(R"(
    sending = {}
    local types = {EFFECT_REVERB, EFFECT_CHORUS, EFFECT_DISTORTION, EFFECT_ECHO, EFFECT_FLANGER,
                   EFFECT_FREQUENCY_SHIFTER, EFFECT_VOCAL_MORPHER, EFFECT_PITCH_SHIFTER,
                   EFFECT_RING_MODULATOR, EFFECT_AUTOWAH, EFFECT_COMPRESSOR, EFFECT_EQUALIZER,
                   EFFECT_SUBWOOFER, EFFECT_FRONT_SPEAKER, 1}
    for i = 1, #types, 2 do
      local v = playAudio(hum, {loop = LOOP_ALL, position = {i, 0, -2}, velocity = {3, 0, 0}, airAbsorb = 10})
      local zones = {{zone = makeAudioZone(makeAudioEffect(types[i]))}}
      if types[i + 1] then zones[2] = {zone = makeAudioZone(makeAudioEffect(types[i + 1]))} end
      v.zones = zones
      sending[#sending + 1] = v
    end
    s.zones = {{zone = makeAudioZone(r)}, {zone = makeAudioZone(e)}}
    -- At the listener and still: it plays on at its own pitch whatever the values are.
    witness = playAudio(hum, {loop = LOOP_ALL, relativeToListener = true})
  )"),
            "");
  ASSERT_TRUE(world.stepUntil("s.offset > 0"));
  const std::string unwanted[] = {"0/0", "math.huge", "-math.huge"};
  for (const GuardedValue& v : guardedValues()) {
    ASSERT_EQ(world.run(withValue(v.assign, v.start)), "") << v.assign;
    const double start = v.read(world);
    std::vector<std::string> refused(std::begin(unwanted), std::end(unwanted));
    refused.insert(refused.end(), v.refused.begin(), v.refused.end());
    for (const std::string& value : refused) {
      if (value == v.high) continue;  // +infinity where it is the range's end
      alGetError();
      ASSERT_EQ(world.run(withValue(v.assign, value)), "") << v.assign << " " << value;
      EXPECT_EQ(alGetError(), AL_NO_ERROR) << v.assign << " " << value << ": it reached OpenAL";
      EXPECT_TRUE(same(v.read(world), start, v.tolerance)) << v.assign << " " << value << " reads " << v.read(world);
    }
    for (const std::string& end : {v.low, v.high}) {
      ASSERT_EQ(world.run(withValue(v.assign, end)), "") << v.assign << " " << end;
      ASSERT_TRUE(mixedTwice(world, "witness")) << v.assign << " " << end;
      EXPECT_TRUE(same(v.read(world), double(float(world.number(end))), v.tolerance))
          << v.assign << " " << end << " reads " << v.read(world);
    }
    ASSERT_EQ(world.run(withValue(v.assign, v.start)), "") << v.assign;  // the voice plays on as before
  }
  EXPECT_EQ(world.text("s.isExpired"), "false");
  EXPECT_EQ(world.text("#sending"), "8");
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(world.text("sending[" + std::to_string(i) + "].isExpired"), "false") << i;
}

// The late reverb's damping comes from several values at once: the decay time and its
// band ratios, the density, and with the decay-HF limit the air absorption and the speed
// of sound x the metres per unit. Each case reaches one combination a game may (pixel
// units, in either order of the calls; a reverb's own extreme ratios; the largest values)
// and lets the mixer run over a zone the voice sends to: OpenAL Soft asserts on what it
// derives from them, which ended the process. The voice plays on, and the reverb reads
// back what the script gave it.
TEST(AudioGuard, AReverbZoneIsMixedWhateverTheValuesItIsDerivedFrom) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("hum", 1.0, 1);
  world.openClip("hum", "hum");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio(hum, {loop = LOOP_ALL, position = {3, 0, 0}})"), "");
  ASSERT_TRUE(world.stepUntil("s.offset > 0"));
  struct Case {
    const char* before;  // before the zone is made
    const char* after;   // once the voice sends to it
    const char* reads;   // what the reverb reads back afterwards, as a true expression
  };
  const Case cases[] = {
      {"setSpeedOfSound(343 * 32)", "", "r.shouldDecayHighLimit and r.decayHighRatio > 0.82"},
      {"", "setSpeedOfSound(343 * 32)", "r.shouldDecayHighLimit"},
      {"", "setAirAbsorbScale(32)", "r.shouldDecayHighLimit"},
      {"setAirAbsorbScale(3.4028234663852886e38)", "setSpeedOfSound(3.4028234663852886e38)", "r.shouldDecayHighLimit"},
      {"", "setSpeedOfSound(1e6) r.density = 1 r.decayTime = 20 r.airAbsorbHighVolume = 0.892",
       "r.decayTime == 20"},
      {"", "r.decayTime = 1 r.decayHighRatio = 0.1", "math.abs(r.decayHighRatio - 0.1) < 1e-6"},
      {"", "r.decayTime = 1 r.decayLowRatio = 0.1", "math.abs(r.decayLowRatio - 0.1) < 1e-6"},
      {"r = makeAudioEffectPreset(0)", "setSpeedOfSound(343 * 32)", "r.shouldDecayHighLimit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " | " + c.after);
    ASSERT_EQ(world.run("setSpeedOfSound(343) setAirAbsorbScale(1) r = makeAudioEffect(EFFECT_REVERB)"), "");
    ASSERT_EQ(world.run(c.before), "");
    ASSERT_EQ(world.run("z = makeAudioZone(r) s.zones = {{zone = z}}"), "");
    ASSERT_EQ(world.run(c.after), "");
    ASSERT_TRUE(mixedTwice(world, "s"));
    EXPECT_EQ(world.text(c.reads), "true");
    EXPECT_EQ(world.text("s.isExpired"), "false");
  }
}

// What a zone is given in place of a reverb's own ratios (with the decay-HF limit off): the
// limit worked out here, and no band whose damping OpenAL could not mix.
TEST(AudioGuard, TheRatiosAZoneIsGivenForAReverb) {
  struct Case {
    qv::ReverbDecay reverb;
    double speedOfSoundMetres;
    float hfRatio, lfRatio;
  };
  const Case cases[] = {
      // The generic preset at the usual speed: its own ratios.
      {{1.49f, 0.83f, 1.0f, 1.0f, 0.994f, true}, 343, 0.83f, 1.0f},
      // Faster: the limit, 3 / (-log10(0.994) x 1.49 x 1000).
      {{1.49f, 0.83f, 1.0f, 1.0f, 0.994f, true}, 1000, 0.7703f, 1.0f},
      {{1.49f, 0.83f, 1.0f, 1.0f, 0.994f, false}, 1000, 0.83f, 1.0f},
      {{1.49f, 0.83f, 1.0f, 1.0f, 1.0f, true}, 1e30, 0.83f, 1.0f},  // air that absorbs nothing
      // Pixel units: the limit's 0.0702 is raised to the lowest mixable ratio, then to 0.1.
      {{1.49f, 0.83f, 1.0f, 1.0f, 0.994f, true}, 343 * 32, 0.1f, 1.0f},
      // Both bands ten times faster than the whole in the longest lines: raised to 0.1363.
      {{1.0f, 0.1f, 0.1f, 1.0f, 0.994f, false}, 343, 0.1363f, 0.1363f},
      // No lines at density 0: any ratio is mixable.
      {{1.0f, 0.1f, 0.1f, 0.0f, 0.994f, false}, 343, 0.1f, 0.1f},
      {{1.0f, 0.5f, 1.0f, 1.0f, 0.994f, true}, INFINITY, 0.1363f, 1.0f},
  };
  for (const Case& c : cases) {
    const qv::ReverbRatios ratios = qv::mixerSafeReverbRatios(c.reverb, c.speedOfSoundMetres);
    EXPECT_NEAR(ratios.hfRatio, c.hfRatio, 1e-3) << c.speedOfSoundMetres << " " << c.reverb.decayTime;
    EXPECT_NEAR(ratios.lfRatio, c.lfRatio, 1e-3) << c.speedOfSoundMetres << " " << c.reverb.decayTime;
  }
}

TEST(AudioGuard, AFiltersVolumesGoToOpenALClampedAndNaNNotAtAll) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("f = makeAudioFilter({type = FILTER_LOWPASS, volume = 0.5}) s = playAudio({}) s.filter = f"), "");
  const Reader sent = sentFilterGain(AL_LOWPASS_GAIN);
  struct Case {
    const char* value;
    double stored;  // NaN: a NaN is stored
    double sent;
  };
  const Case cases[] = {{"0/0", NAN, 0.5}, {"math.huge", INFINITY, 1}, {"-math.huge", -INFINITY, 0},
                        {"0", 0, 0},       {"1", 1, 1},                {"0.25", 0.25, 0.25}};
  for (const Case& c : cases) {
    ASSERT_EQ(world.run("f.volume = 0.5"), "");
    alGetError();
    ASSERT_EQ(world.run(std::string("f.volume = ") + c.value), "") << c.value;
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << c.value;
    const double stored = world.number("f.volume");
    if (std::isnan(c.stored))
      EXPECT_TRUE(std::isnan(stored)) << c.value;
    else
      EXPECT_EQ(stored, c.stored) << c.value;
    EXPECT_EQ(sent(world), c.sent) << c.value;
    qv::audioFrameUpdate();  // re-attached to the playing voice
  }
}

TEST(AudioGuardThreaded, AStereoWeightTheRadiiMakeInfiniteIsNotSentAsAGain) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("wide", 2.0, 2);
  world.openClip("wide", "wide");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio(wide, {loop = LOOP_ALL, volume = 0.5})"), "");
  qv::AudioSourceSlot* slot = qv::findAudioSource(qv::AudioHandle(world.number("s.V_")));
  ASSERT_NE(slot, nullptr);
  auto gain = [slot] {
    ALfloat value = -1;
    alGetSourcef(slot->source, AL_GAIN, &value);
    return value;
  };
  auto emulated = [slot] {  // the streaming thread's next visit has run the emulation
    for (int i = 0; i < 3000 && slot->spatialDirty.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(slot->mutex);  // and finished it
    return slot->spatialDirty.load() == 0;
  };
  ASSERT_TRUE(emulated());
  EXPECT_EQ(gain(), 0.5f);
  // The largest volume a script may give, at twice the weight: an unclamped inverse model
  // inside the inner radius (2 / (2 + (1 - 2))) makes the gain infinite, which OpenAL
  // would take. Then a reference distance of 0 at the listener: a weight of 0 / 0.
  const char* setups[] = {"s.volume = 3.4028234663852886e38 s.clampInnerRadiusVolume = false s.innerRadius = 2"
                          " s.position = {1, 0, 0}",
                          "s.volume = 0.5 s.innerRadius = 0 s.position = {0, 0, 0}"};
  for (const char* setup : setups) {
    ASSERT_EQ(world.run(setup), "") << setup;
    ASSERT_TRUE(emulated()) << setup;
    EXPECT_TRUE(std::isfinite(gain())) << setup << ": " << gain();
    ALfloat angles[2] = {0, 0};
    alGetSourcefv(slot->source, AL_STEREO_ANGLES, angles);
    EXPECT_TRUE(std::isfinite(angles[0]) && std::isfinite(angles[1])) << setup;
  }
  EXPECT_EQ(world.text("s.isExpired"), "false");
}

}  // namespace
