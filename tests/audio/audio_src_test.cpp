// AudioSrc's properties read back from the voice and its OpenAL source, the values of an
// expired play, the listener globals and the audio constants.
#include <gtest/gtest.h>

#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/voices.h"
#include "support/audio_world.h"

namespace {

// Reads the handle from the `V_` field of the AudioSrc in Lua global `src` and looks its voice up.
// A handle that finds no voice gives 0, which is no source's name, so callers check for it before
// asking OpenAL anything.
ALuint sourceOf(qvtest::AudioWorld& world, const std::string& src) {
  qv::AudioSourceSlot* slot = qv::findAudioSource(qv::AudioHandle(world.number(src + ".V_")));
  return slot ? slot->source : 0;
}

// The model is asked of the source, not of the context. A query that fails leaves 0, which is also
// AL_NONE, so a check for AL_NONE means something only after another model has been read the same
// way.
ALint distanceModel(ALuint source) {
  ALint model = 0;
  alGetSourcei(source, AL_DISTANCE_MODEL, &model);
  return model;
}

TEST(AudioSrcProperties, EveryPropertyReadsBackWhatWasAssigned) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // A play of an empty list keeps its voice until it is stopped, so no clip has to be loaded and
  // nothing runs out while the properties are tried.
  ASSERT_EQ(world.run("s = playAudio({})"), "");
  struct Case {
    const char* assign;
    const char* read;
    const char* expected;
  };
  const Case cases[] = {
      {"s.volume = 0.5", "s.volume", "0.5"},  // a mono voice: the source's gain
      {"s.pitch = 1.5", "s.pitch", "1.5"},
      {"s.loop = 2.7", "s.loop", "2.0"},
      {"s.loop = -1", "s.loop", "4294967295.0"},
      {"s.relativeToListener = true", "s.relativeToListener", "true"},
      {"s.position = {1, 2, 3}", "s.position[1] .. s.position[2] .. s.position[3]", "1.02.03.0"},
      {"s.position = {x = 4}", "s.position[1] .. s.position[2]", "4.00.0"},
      {"s.innerRadius = 2", "s.innerRadius", "2.0"},
      {"s.outerRadius = 50", "s.outerRadius", "50.0"},
      {"s.radiusScale = 0.5", "s.radiusScale", "0.5"},
      {"s.airAbsorb = 2", "s.airAbsorb", "2.0"},
      {"s.direction = math.pi / 2", "math.abs(s.direction - math.pi / 2) < 1e-6", "true"},
      {"s.direction = math.pi", "math.abs(s.direction - math.pi) < 1e-6", "true"},
      {"s.innerArc = 90", "s.innerArc", "90.0"},
      {"s.outerArc = 180", "s.outerArc", "180.0"},
      {"s.outerArcVolume = 0.5", "s.outerArcVolume", "0.5"},
      {"s.useOuterArcFilter = false", "s.useOuterArcFilter", "false"},
      {"s.outerArcHighVolume = 0.5", "s.outerArcHighVolume", "0.5"},
      {"s.velocity = {1, 0, 0}", "s.velocity[1]", "1.0"},
      {"s.minVolume = 0.25", "s.minVolume", "0.25"},
      {"s.maxVolume = 0.75", "s.maxVolume", "0.75"},
      {"s.multiChannelDirect = true", "s.multiChannelDirect", "true"},
      {"s.zoneRadiusScale = 0.5", "s.zoneRadiusScale", "0.5"},
      {"s.zoneUseRadiusArcVolume = false", "s.zoneUseRadiusArcVolume", "false"},
      {"s.zoneUseOuterArcFilter = false", "s.zoneUseOuterArcFilter", "false"},
      {"s.offset = 3", "s.offset", "0.0"},  // accepted, no seek
      {"s.isPaused = 1", "s.isPaused", "true"},
      {"s.priority = 257", "s.priority", "1.0"},
      {"s.isExpired = false", "s.isExpired", "false"},
      {"s.pitch = -1", "s.pitch", "1.5"},  // refused by OpenAL: the old value stays
      {"s.pitch = 'fast'", "s.pitch", "0.0"},  // a non-number reads as 0
  };
  for (const Case& c : cases) {
    // A row that raises ends the test, since later rows depend on its state; a wrong value is only
    // recorded and the rest still run.
    ASSERT_EQ(world.run(c.assign), "") << c.assign;
    EXPECT_EQ(world.text(c.read), c.expected) << c.assign;
  }
  // The volume of 0.5 from the first row must have outlived all the rows after it, the minimum and
  // maximum volumes included.
  const ALuint source = sourceOf(world, "s");
  ASSERT_NE(source, 0u);
  ALfloat gain = 0;
  alGetSourcef(source, AL_GAIN, &gain);
  EXPECT_EQ(gain, 0.5f);

  // OpenAL has one enum where the script has two properties, so writing either one must choose the
  // source's model again: model 1 is linear, and the clamp flag, still at its default, picks the
  // clamped variant.
  ASSERT_EQ(world.run("s.radialVolumeModel = 1"), "");
  EXPECT_EQ(distanceModel(source), AL_LINEAR_DISTANCE_CLAMPED);
  ASSERT_EQ(world.run("s.clampInnerRadiusVolume = false"), "");
  EXPECT_EQ(distanceModel(source), AL_LINEAR_DISTANCE);
  // 7 names no model, so the source gets AL_NONE, yet the property still reads back the 7 that was
  // written.
  ASSERT_EQ(world.run("s.radialVolumeModel = 7"), "");
  EXPECT_EQ(distanceModel(source), AL_NONE);
  EXPECT_EQ(world.text("s.radialVolumeModel .. ' ' .. tostring(s.clampInnerRadiusVolume)"), "7 false");

  ASSERT_EQ(world.run("s.isExpired = true"), "");
  EXPECT_EQ(world.text("s.isExpired"), "true");
  EXPECT_EQ(world.run("s.pitch = 3"), "");  // an expired play ignores writes
  // Neither the ignored 3 nor the 1.5 held before expiry, but the reset value.
  EXPECT_EQ(world.text("s.pitch"), "1.0");
}

TEST(AudioSrcProperties, AnExpiredPlayAnswersTheResetValues) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  const std::string expected =
      "1.0 1.0 0.0 false 0.00.00.0 0 1.0 inf true 1.0 0.0 0.0 360.0 360.0 0.0 true 1.0 0.0 0.0 1.0 false nil nil 0.0 "
      "true true 0.0 0.0 false true 0.0";
  const std::string read =
      "local s = expired local p, v = s.position, s.velocity "
      "return table.concat({tostring(s.volume), tostring(s.pitch), tostring(s.loop), tostring(s.relativeToListener),"
      " p[1] .. p[2] .. p[3], tostring(s.radialVolumeModel), tostring(s.innerRadius), tostring(s.outerRadius),"
      " tostring(s.clampInnerRadiusVolume), tostring(s.radiusScale), tostring(s.airAbsorb), tostring(s.direction),"
      " tostring(s.innerArc), tostring(s.outerArc), tostring(s.outerArcVolume), tostring(s.useOuterArcFilter),"
      " tostring(s.outerArcHighVolume), tostring(v[1]), tostring(s.minVolume), tostring(s.maxVolume),"
      " tostring(s.multiChannelDirect), tostring(s.filter), tostring(s.zones), tostring(s.zoneRadiusScale),"
      " tostring(s.zoneUseRadiusArcVolume), tostring(s.zoneUseOuterArcFilter), tostring(s.length),"
      " tostring(s.offset), tostring(s.isPaused), tostring(s.isExpired), tostring(s.priority)}, ' ')";
  // Made by a play that got no voice, and by a play that was stopped.
  ASSERT_EQ(world.run("busy = {} for i = 1, 128 do busy[i] = playAudio({}, {priority = 1}) end "
                      "expired = playAudio({}, {priority = 9})"),
            "");
  // The 128 plays of priority 1 hold every voice, and a play of priority 9 cannot take one from
  // them, so it gets handle 0.
  EXPECT_EQ(world.number("expired.V_"), 0);
  // `read` is a run of statements, so it is wrapped in a function that can be called as an
  // expression. It looks up the global `expired` at each call, which lets one probe serve both
  // kinds of play.
  ASSERT_EQ(world.run("function probe() " + read + " end"), "");
  EXPECT_EQ(world.text("probe()"), expected);
  // Pitch and loop are moved off their defaults before the stop, so values still read from the old
  // voice would show.
  ASSERT_EQ(world.run("expired = busy[1] expired.pitch = 2 expired.loop = 2 stopAudio(expired)"), "");
  EXPECT_EQ(world.text("probe()"), expected);
}

TEST(AudioSrcPropertiesThreaded, AStereoVoicesVolumeGoesThroughTheStereoEmulation) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("wide", 3.0, 2);
  world.openClip("wide", "wide");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio(wide, {volume = 0.5})"), "");
  EXPECT_EQ(world.number("s.volume"), 0.5);  // the voice's own value, not the gain
  const ALuint source = sourceOf(world, "s");
  // The gain is set in the streaming thread's own time, so it is polled, for about 30 s at most.
  // Starting from -1 keeps a failed query from matching.
  auto gainBecomes = [&](float wanted) {
    for (int i = 0; i < 3000; ++i) {
      ALfloat gain = -1;
      alGetSourcef(source, AL_GAIN, &gain);
      if (std::fabs(gain - wanted) < 1e-5f) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(gainBecomes(0.5f));  // at the listener: weight 1
  // Four units away with an inverse model of reference 1: weight 1/4, and narrower angles.
  ASSERT_EQ(world.run("s.position = {4, 0, 0}"), "");
  // Volume 0.5 times weight 1/4.
  EXPECT_TRUE(gainBecomes(0.125f));
  ALfloat angles[2] = {0, 0};
  alGetSourcefv(source, AL_STEREO_ANGLES, angles);
  // The angles span 2 * weight^8 * pi/3: at weight 1/4 about 3.2e-5 radians. The tolerance is
  // below that, so two angles left at 0 would fail.
  EXPECT_NEAR(angles[0] - angles[1], 2 * std::pow(0.25, 8) * M_PI / 3, 1e-5);
  // The listener moving re-runs the emulation.
  ASSERT_EQ(world.run("setListenerPosition({4, 0, 0})"), "");
  EXPECT_TRUE(gainBecomes(0.5f));
  // The listener still stands at the source, so the weight is 1 and the gain expected is the
  // volume itself.
  ASSERT_EQ(world.run("s.multiChannelDirect = true s.volume = 0.75"), "");
  EXPECT_TRUE(gainBecomes(0.75f));
}

TEST(AudioListener, TheGlobalsSetTheOneListenerAndTheContext) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("setGameVolume(0.5) setListenerPosition({1, 2, 3}) setListenerVelocity({x = 4})"
                      " setListenerOrientation({0, 0, -1}, {0, 1, 0}) setSpeedOfSound(340) setDopplerFactor(2)"
                      " setAirAbsorbScale(3)"),
            "");
  // Every value checked below is nonzero, so a query that wrote nothing cannot pass. The
  // orientation is the "at" vector followed by "up": index 2 is at's z, index 4 up's y. The air
  // absorption scale arrives as the listener's meters per unit.
  ALfloat gain = 0, position[3] = {}, velocity[3] = {}, orientation[6] = {}, meters = 0;
  alGetListenerf(AL_GAIN, &gain);
  alGetListenerfv(AL_POSITION, position);
  alGetListenerfv(AL_VELOCITY, velocity);
  alGetListenerfv(AL_ORIENTATION, orientation);
  alGetListenerf(AL_METERS_PER_UNIT, &meters);
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(position[2], 3.0f);
  EXPECT_EQ(velocity[0], 4.0f);
  EXPECT_EQ(orientation[2], -1.0f);
  EXPECT_EQ(orientation[4], 1.0f);
  EXPECT_EQ(meters, 3.0f);
  // Speed of sound and Doppler factor belong to the context, not the listener, hence alGetFloat.
  EXPECT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 340.0f);
  EXPECT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 2.0f);
  ASSERT_EQ(world.run("setListenerPosition(5)"), "");  // not a table: the origin
  alGetListenerfv(AL_POSITION, position);
  // x was 1 before, so 0 shows that the call wrote the origin instead of being ignored.
  EXPECT_EQ(position[0], 0.0f);
}

TEST(AudioConstants, IntegerConstantsAndNameTables) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // table.concat raises on nil, so a constant that is not defined fails here too. A float would
  // print as "2.0", not "2".
  EXPECT_EQ(world.text("table.concat({LOOP_ALL, LOOP_FINAL, LOOP_NONE, FILTER_BANDPASS, FILTER_HIGHPASS,"
                       " FILTER_LOWPASS, FILTER_NONE, EFFECT_CHORUS, EFFECT_COMPRESSOR, EFFECT_FRONT_SPEAKER,"
                       " EFFECT_SUBWOOFER, EFFECT_DISTORTION, EFFECT_REVERB, EFFECT_ECHO, EFFECT_EQUALIZER,"
                       " EFFECT_FLANGER, EFFECT_RING_MODULATOR, EFFECT_PITCH_SHIFTER, EFFECT_FREQUENCY_SHIFTER,"
                       " EFFECT_AUTOWAH, EFFECT_VOCAL_MORPHER, WAVEFORM_SINE, WAVEFORM_TRIANGLE,"
                       " WAVEFORM_SAWTOOTH, WAVEFORM_SQUARE}, ' ')"),
            "2 1 0 3 2 1 0 2 11 36865 36864 3 32768 4 12 5 9 8 6 10 7 0 1 2 3");
  EXPECT_EQ(world.text("math.type(LOOP_ALL) .. math.type(EFFECT_REVERB) .. math.type(REVERB.CAVE)"),
            "integerintegerinteger");
  // Joined without a separator: 0, 5, 15 and 29.
  EXPECT_EQ(world.text("PHONEME.A .. PHONEME.AA .. PHONEME.B .. PHONEME.Z"), "051529");
  EXPECT_EQ(world.text("REVERB.GENERIC .. ' ' .. REVERB.CASTLE_SMALLROOM .. ' ' .. REVERB.SMALLWATERROOM"), "0 26 112");
}

}  // namespace
