// The audio system's pure rules: chunk sizes, whole decode or streaming, the stereo
// emulation's weights and angles, voice choice by priority, waveform numbering, the
// AudioSrc computed values and the preset table.
#include <gtest/gtest.h>

#include <AL/alext.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/audio_clip.h"
#include "audio/audio_src_math.h"
#include "audio/effect_waveforms.h"
#include "audio/reverb_presets.h"
#include "audio/stereo_emulation.h"
#include "audio/voices.h"

namespace {

// Comparisons such as < and > are false for NaN, so a pitch of this value slips past a bounds
// check that does not allow for it.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Serves twice: as an unusable pitch for the chunk size, and as a maximum distance that means no
// outer radius.
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(AudioChunkSize, GrowsWithPitchAndRateInPowersOfTwoWithinBounds) {
  struct Case {
    float pitch;
    uint64_t rate;
    uint32_t chunk;
  };
  // The bounds are 16384 (2^14) and 1048576 (2^20). At pitch 1, 48000 Hz and 44100 Hz fall on
  // neighbouring powers, 2^18 and 2^17, so a change in the rounding shows up here. Pitch 0 takes
  // the lower bound; a negative, NaN or infinite pitch takes the upper one.
  const Case cases[] = {
      {1, 48000, 262144}, {1, 44100, 131072},  {0, 48000, 16384},   {2, 48000, 524288},
      {8, 48000, 1048576}, {0.01f, 48000, 16384}, {1, 22050, 65536}, {-1, 48000, 1048576},
      {nan, 48000, 1048576}, {inf, 48000, 1048576},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::streamChunkSize(c.pitch, c.rate), c.chunk) << c.pitch << " " << c.rate;
}

TEST(AudioClipDecision, WholeDecodeUpToTheLimitUnlessTheNameSaysOtherwise) {
  // A null value plays the part of a name without settings, which leaves the decision to the byte
  // count.
  Json::Value none;
  Json::Value streamFalse, streamTrueText, streamTrue, streamOne;
  streamFalse["stream"] = false;
  streamTrueText["stream"] = "true";
  streamTrue["stream"] = true;
  streamOne["stream"] = 1;
  struct Case {
    const Json::Value* settings;
    uint64_t bytes;
    bool streams;
  };
  // The limit is inclusive: 2646000 bytes, or 15 s of 44.1 kHz 16-bit stereo (44100 * 4 * 15),
  // decode whole and one byte more streams. A "stream" of false lifts this limit but not
  // wholeDecodeCap. The row with the number 1 stays under the limit, so it shows only that 1 does
  // not force streaming.
  const Case cases[] = {
      {&none, 1920000, false},           // 10 s of 48 kHz stereo
      {&none, 2646000, false},           // the limit itself
      {&none, 2646001, true},
      {&none, 2880000, true},            // 15 s
      {&streamFalse, 2880000, false},    // the name asks for a whole decode
      {&streamTrueText, 192000, true},   // 1 s named {"stream":"true"}
      {&streamTrue, 192000, true},
      {&streamOne, 192000, false},       // only the text "true" streams
      {&none, 0, true},                  // a file that reports no length
      {&streamFalse, qv::wholeDecodeCap + 1, true},  // a damaged total never allocates
      {&streamFalse, UINT64_MAX, true},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::clipStreams(*c.settings, c.bytes), c.streams) << c.bytes;
  // The second argument picks float samples. Six channels still get the stereo format, so the
  // samples sent with it have to be two channels wide by then.
  EXPECT_EQ(qv::clipFormat(1, false), AL_FORMAT_MONO16);
  EXPECT_EQ(qv::clipFormat(2, false), AL_FORMAT_STEREO16);
  EXPECT_EQ(qv::clipFormat(6, false), AL_FORMAT_STEREO16);
  EXPECT_EQ(qv::clipFormat(1, true), AL_FORMAT_MONO_FLOAT32);
}

TEST(AudioStereoEmulation, DistanceWeightsStayFiniteAndFadeBeyondTheOuterRadius) {
  struct Case {
    ALint model;
    // Distance, reference distance, rolloff factor and maximum distance, in the order
    // stereoDistanceWeight takes them.
    float d, d0, r, dmax;
    float w;
  };
  // The weights follow OpenAL's formulas. Inverse: d0 / (d0 + r * (d - d0)), so d = 3 gives 1 / (1
  // + 2). Linear: 1 - r * (d - d0) / (dmax - d0), so 5.5 gives 1 - 4.5 / 9 = 0.5. Exponent: (d /
  // d0)^-r, so 4 over 2 with r = 2 gives 0.25. The clamped models first raise d to at least d0,
  // hence weight 1 at 0.5.
  const Case cases[] = {
      {AL_INVERSE_DISTANCE_CLAMPED, 0.5f, 1, 1, inf, 1},
      {AL_INVERSE_DISTANCE_CLAMPED, 3, 1, 1, inf, 1.0f / 3},
      {AL_INVERSE_DISTANCE, 3, 1, 1, inf, 1.0f / 3},
      {AL_LINEAR_DISTANCE_CLAMPED, 5.5f, 1, 1, 10, 0.5f},
      {AL_LINEAR_DISTANCE_CLAMPED, 10, 1, 1, 10, 0},
      {AL_LINEAR_DISTANCE_CLAMPED, 20, 1, 1, 10, 0},  // past the outer radius: silent, not negative
      {AL_LINEAR_DISTANCE, 20, 1, 1, 10, 0},
      {AL_LINEAR_DISTANCE, 20, 1, 3, 10, 0},
      {AL_LINEAR_DISTANCE, 5, 5, 1, 5, 0},            // no range at all: no division by zero
      {AL_LINEAR_DISTANCE_CLAMPED, 7, 1, 1, inf, 1},
      {AL_EXPONENT_DISTANCE_CLAMPED, 4, 1, 1, inf, 0.25f},
      {AL_EXPONENT_DISTANCE, 4, 2, 2, inf, 0.25f},
      {AL_EXPONENT_DISTANCE, 0, 1, 1, inf, 1},        // pow(0, -1) is infinite
      {AL_INVERSE_DISTANCE, 0, 0, 1, inf, 0},         // 0 / 0
      {AL_NONE, 100, 1, 1, 10, 1},
  };
  for (const Case& c : cases) {
    const float w = qv::stereoDistanceWeight(c.model, c.d, c.d0, c.r, c.dmax);
    EXPECT_NEAR(w, c.w, 1e-6) << c.model << " d=" << c.d;
    // The tolerance above would let a weight of -1e-7 pass as 0; this check does not.
    EXPECT_TRUE(std::isfinite(w) && w >= 0) << c.model << " d=" << c.d;
  }
}

TEST(AudioStereoEmulation, DirectionAndSpreadOfTheTwoChannels) {
  struct Case {
    float dx, dz, angle;
  };
  // Angle 0 is straight ahead along -z and positive angles turn towards -x. Straight behind has to
  // be +pi: -pi is the same direction but would fail, and atan2 returns it when its first argument
  // is a negative zero.
  const Case cases[] = {
      {0, 0, 0}, {0, 1, float(M_PI)}, {0, -1, 0}, {1, 0, float(-M_PI / 2)}, {-1, 0, float(M_PI / 2)},
      {1, 1, float(-3 * M_PI / 4)}, {-1, -1, float(M_PI / 4)},
  };
  for (const Case& c : cases) EXPECT_NEAR(qv::stereoDirection(c.dx, c.dz), c.angle, 1e-6) << c.dx << "," << c.dz;
  EXPECT_NEAR(qv::stereoSpread(1), M_PI / 3, 1e-6);  // near: 60 degrees to either side
  // The spread shrinks with the eighth power of the weight: half the weight leaves 1/256 of the 60
  // degrees, so the two channels soon close up with distance.
  EXPECT_NEAR(qv::stereoSpread(0.5f), std::pow(0.5, 8) * M_PI / 3, 1e-9);
  EXPECT_EQ(qv::stereoSpread(0), 0.0f);
}

// A pool described by its voices' priorities; -1 marks a free voice.
int choose(const std::vector<int>& voices, uint8_t request, int randomValue = 0) {
  // A free voice's -1 would read as priority 255 after the cast, so the priority callback has
  // meaning only for voices the first callback reports as busy.
  return qv::chooseVoice(
      int(voices.size()), request, [&](int i) { return voices[size_t(i)] < 0; },
      [&](int i) { return uint8_t(voices[size_t(i)]); }, randomValue);
}

TEST(AudioVoiceChoice, FreeVoicesFirstThenTheFirstLessImportantThenChanceForPriorityZero) {
  // A larger number is less important, and only a strictly larger one gives way: request 3 takes a
  // voice of 5, while requests 5 and 7 get -1.
  const std::vector<int> allFive(6, 5);
  EXPECT_EQ(choose(allFive, 3), 0);
  EXPECT_EQ(choose(allFive, 5), -1);
  EXPECT_EQ(choose(allFive, 7), -1);
  EXPECT_EQ(choose(allFive, 0), 0);  // the first voice of a priority greater than 0
  EXPECT_EQ(choose({0, 0, 4, 9}, 0), 2);
  // The random value may exceed the pool size: 7 among four voices gives index 3, the remainder of
  // 7 / 4.
  EXPECT_EQ(choose({0, 0, 0, 0}, 0, 7), 3);  // all as important: the random one
  EXPECT_EQ(choose({0, 0, 0, 0}, 1, 7), -1);
  EXPECT_EQ(choose({9, 9, -1}, 0), 2);  // a free voice beats a less important busy one
  EXPECT_EQ(choose({}, 0), -1);
  EXPECT_EQ(choose({200, 255}, 255), -1);  // 255 never takes a busy voice
}

TEST(AudioEffectWaveforms, EachEffectNumbersItsWaveformsItsOwnWay) {
  using qv::WaveformFamily;
  struct Case {
    WaveformFamily family;
    uint32_t lua;
    int32_t sent;
  };
  // Ring modulator numbers 0 and 1 both become 0 and the later ones shift down by one. Numbers out
  // of range become 1 for chorus and flanger, but 0 for the other two families.
  const Case toEffect[] = {
      {WaveformFamily::ChorusFlanger, 0, 0}, {WaveformFamily::ChorusFlanger, 1, 1},
      {WaveformFamily::ChorusFlanger, 2, 1}, {WaveformFamily::ChorusFlanger, 3, 1},
      {WaveformFamily::ChorusFlanger, 9, 1}, {WaveformFamily::RingModulator, 0, 0},
      {WaveformFamily::RingModulator, 1, 0}, {WaveformFamily::RingModulator, 2, 1},
      {WaveformFamily::RingModulator, 3, 2}, {WaveformFamily::RingModulator, 9, 0},
      {WaveformFamily::VocalMorpher, 0, 0},  {WaveformFamily::VocalMorpher, 1, 1},
      {WaveformFamily::VocalMorpher, 2, 2},  {WaveformFamily::VocalMorpher, 3, 0},
  };
  for (const Case& c : toEffect) EXPECT_EQ(qv::waveformToEffect(c.family, c.lua), c.sent) << int(c.family) << " " << c.lua;
  // The fields swap roles here: `lua` holds the effect's value and `sent` the Lua number expected
  // back. The ring modulator's 0 reads back as 0, so a waveform set as 1 does not survive the
  // round trip.
  const Case fromEffect[] = {
      {WaveformFamily::ChorusFlanger, 0, 0}, {WaveformFamily::ChorusFlanger, 1, 1}, {WaveformFamily::ChorusFlanger, 5, 1},
      {WaveformFamily::RingModulator, 0, 0}, {WaveformFamily::RingModulator, 1, 2}, {WaveformFamily::RingModulator, 2, 3},
      {WaveformFamily::RingModulator, 5, 0}, {WaveformFamily::VocalMorpher, 2, 2},  {WaveformFamily::VocalMorpher, 5, 0},
  };
  for (const Case& c : fromEffect)
    EXPECT_EQ(qv::waveformFromEffect(c.family, int32_t(c.lua)), c.sent) << int(c.family) << " " << c.lua;
}

TEST(AudioSrcValues, DistanceModelsDirectionAnglesAndWrappedOffsets) {
  EXPECT_EQ(qv::distanceModelFor(0, true), AL_INVERSE_DISTANCE_CLAMPED);
  EXPECT_EQ(qv::distanceModelFor(0, false), AL_INVERSE_DISTANCE);
  EXPECT_EQ(qv::distanceModelFor(1, true), AL_LINEAR_DISTANCE_CLAMPED);
  EXPECT_EQ(qv::distanceModelFor(1, false), AL_LINEAR_DISTANCE);
  EXPECT_EQ(qv::distanceModelFor(2, false), AL_EXPONENT_DISTANCE);
  // An unknown model number turns attenuation off, even with clamping asked for.
  EXPECT_EQ(qv::distanceModelFor(7, true), AL_NONE);

  EXPECT_DOUBLE_EQ(qv::directionAngle(0, 0), 0);
  EXPECT_DOUBLE_EQ(qv::directionAngle(-1, 0), M_PI);
  EXPECT_DOUBLE_EQ(qv::directionAngle(0, 1), M_PI / 2);
  EXPECT_DOUBLE_EQ(qv::directionAngle(0, -2), 3 * M_PI / 2);
  EXPECT_NEAR(qv::directionAngle(1, -1), 7 * M_PI / 4, 1e-12);  // negative angles wrap into [0, 2 pi)

  EXPECT_DOUBLE_EQ(qv::wrapOffset(5.0, 2.0), 1.0);  // a 2 s loop that played 5 s
  EXPECT_DOUBLE_EQ(qv::wrapOffset(1.5, 2.0), 1.5);
  EXPECT_DOUBLE_EQ(qv::wrapOffset(0.75, 0.0), 0.75);  // clips still loading: no division by 0
  // An intro of 1 s and a final clip of 3 s: LOOP_FINAL repeats the final clip alone.
  EXPECT_DOUBLE_EQ(qv::playlistOffset(0.5, 4.0, 3.0), 0.5);
  EXPECT_DOUBLE_EQ(qv::playlistOffset(3.5, 4.0, 3.0), 3.5);
  // Past the 4 s total, the time over it wraps within the final clip and is added to that clip's
  // start: (4.5 - 4) mod 3 + 1 = 1.5. At 10.5 s, 6.5 mod 3 is 0.5 again, so the result is the
  // same.
  EXPECT_DOUBLE_EQ(qv::playlistOffset(4.5, 4.0, 3.0), 1.5);
  EXPECT_DOUBLE_EQ(qv::playlistOffset(10.5, 4.0, 3.0), 1.5);
  EXPECT_DOUBLE_EQ(qv::playlistOffset(4.5, 4.0, 0.0), 0.5);  // the whole playlist again
  // One over the bytes in a frame; multiplied by a byte count and divided by the rate it gives
  // seconds, as in 192000 * 0.25 / 48000 = 1. An unknown format gives 0 instead of a division by
  // zero.
  EXPECT_DOUBLE_EQ(qv::secondsPerByteAtOneHertz(AL_FORMAT_STEREO16), 0.25);
  EXPECT_DOUBLE_EQ(qv::secondsPerByteAtOneHertz(AL_FORMAT_STEREO_FLOAT32), 0.125);
  EXPECT_DOUBLE_EQ(qv::secondsPerByteAtOneHertz(0), 0.0);
}

TEST(AudioReverbPresets, TheHeadersRowsInItsOrderAndIndexesThatFallBackToGeneric) {
  const auto& table = qv::reverbPresetTable;
  // Scripts choose presets by number, so a row's position matters as much as its contents.
  EXPECT_EQ(table[0].name, "GENERIC");
  EXPECT_EQ(table[8].name, "CAVE");
  EXPECT_EQ(table[26].name, "CASTLE_SMALLROOM");
  EXPECT_EQ(table[112].name, "SMALLWATERROOM");
  EXPECT_FLOAT_EQ(table[26].properties.flHFReference, 5168.6001f);
  EXPECT_FLOAT_EQ(table[8].properties.flDecayTime, 2.91f);
  EXPECT_EQ(table[8].properties.iDecayHFLimit, 0);
  for (size_t i = 0; i < table.size(); ++i) {
    // -0.0f equals 0.0f in a comparison, so only the sign bit tells them apart. The bit is also
    // set for numbers below zero, so rows outside the name list may hold neither.
    const bool negativeZero = std::signbit(table[i].properties.flReflectionsPan[2]);
    const bool expected = table[i].name == "PREFAB_OUTHOUSE" || table[i].name.starts_with("OUTDOORS_") ||
                          table[i].name == "CITY_MUSEUM" || table[i].name == "CITY_LIBRARY";
    EXPECT_EQ(negativeZero, expected) << table[i].name;
  }
  struct Case {
    double index;
    size_t row;
  };
  // Fractions are cut off, and whole numbers wrap at 2^32: 4294967297 is 2^32 + 1 and gives row 1.
  // Converting NaN or 1e300 straight to an integer is undefined in C++, so those have to be caught
  // before the cast.
  const Case cases[] = {{0, 0}, {8, 8}, {8.9, 8}, {112, 112}, {113, 0}, {-1, 0}, {4294967297.0, 1},
                        {std::nan(""), 0}, {1e300, 0}};
  for (const Case& c : cases) EXPECT_EQ(qv::reverbPresetIndex(c.index), c.row) << c.index;
}

}  // namespace
