// The audio system on OpenAL's null backend, in the test process: the device and its 128
// voices, clips decoded whole or streamed, voices played, reaped, exhausted and taken by
// priority, and plays whose set-up fails.
#include <gtest/gtest.h>

#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/al_entry_points.h"
#include "audio/audio_clip.h"
#include "audio/voices.h"
#include "resources/resource_loading.h"
#include "support/audio_world.h"

namespace {

qv::AudioClip* clipOf(const std::string& name) {
  qv::Resource* record = qv::findOrCreateResource("Audio", name);
  std::lock_guard lock(record->mutex);
  return static_cast<qv::AudioClip*>(record->loadedData);
}

int freeVoices() {
  int count = 0;
  for (int i = 0; i < qv::audio.voiceCount; ++i) count += qv::audio.voiceSlots[i].free.load();
  return count;
}

TEST(AudioDevice, TheNullDeviceOpensWithItsExtensionsAnd128Voices) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started) << world.log();
  EXPECT_NE(world.log().find("Playback device: OpenAL Soft "), std::string::npos) << world.log();
  EXPECT_NE(world.log().find("Audio sources: 128; Auxiliary slots: 2 (EFX v1.0)"), std::string::npos) << world.log();
  EXPECT_EQ(qv::audio.voiceCount, 128);
  EXPECT_TRUE(qv::audio.audioThread.joinable());
}

TEST(AudioClips, ShortClipsDecodeWholeLongOrMarkedOnesStream) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("mono", 2.0, 1);
  world.addClip("stereo10", 10.0, 2);
  world.addClip("stereo15", 15.0, 2);
  world.addClip("surround", 0.5, 6);
  world.addClip("short", 1.0, 2);
  const char* names[] = {"mono", "stereo10", "stereo15", "stereo15{\"stream\":false}", "surround",
                         "short{\"stream\":\"true\"}", "missing"};
  int n = 0;
  for (const char* name : names) world.openClip("c" + std::to_string(n++), name);
  ASSERT_TRUE(world.waitLoaded());

  qv::AudioClip* mono = clipOf("mono");
  ASSERT_NE(mono, nullptr);
  EXPECT_NE(mono->staticBuffer, 0u);
  EXPECT_EQ(mono->format, AL_FORMAT_MONO16);
  EXPECT_DOUBLE_EQ(mono->length, 2.0);  // 96000 samples per channel
  EXPECT_EQ(mono->rate, 48000u);

  qv::AudioClip* ten = clipOf("stereo10");
  ASSERT_NE(ten, nullptr);
  EXPECT_NE(ten->staticBuffer, 0u);
  EXPECT_EQ(ten->format, AL_FORMAT_STEREO16);
  ALint size = 0;
  alGetBufferi(ten->staticBuffer, AL_SIZE, &size);
  EXPECT_EQ(size, 1920000);

  ASSERT_NE(clipOf("stereo15"), nullptr);
  EXPECT_EQ(clipOf("stereo15")->staticBuffer, 0u);
  ASSERT_NE(clipOf("stereo15{\"stream\":false}"), nullptr);
  EXPECT_NE(clipOf("stereo15{\"stream\":false}")->staticBuffer, 0u);
  ASSERT_NE(clipOf("short{\"stream\":\"true\"}"), nullptr);
  EXPECT_EQ(clipOf("short{\"stream\":\"true\"}")->staticBuffer, 0u);

  qv::AudioClip* surround = clipOf("surround");
  ASSERT_NE(surround, nullptr);
  EXPECT_EQ(surround->format, AL_FORMAT_STEREO16);  // decoded as two channels
  alGetBufferi(surround->staticBuffer, AL_SIZE, &size);
  EXPECT_EQ(size, 24000 * 2 * 2);

  EXPECT_EQ(clipOf("missing"), nullptr);  // no file: no data, no message
  EXPECT_EQ(world.number("getAudioLength({c0, c1, c6})"), 12.0);
  EXPECT_EQ(world.number("getAudioLength(c0)"), 2.0);
  EXPECT_EQ(world.number("getAudioLength(5)"), 0.0);
}

TEST(AudioClips, AFileThatIsNoOggOpusStreamLoadsNothing) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Ogg's capture pattern with garbage behind it, and a file of no format at all.
  world.addFile("garbage", std::string("OggS") + std::string(200, '\x7f'));
  world.addFile("empty", "");
  world.addClip("ok", 0.1, 1);
  world.openClip("ok", "ok");
  ASSERT_TRUE(world.waitLoaded());
  for (const char* name : {"garbage", "empty"}) {
    qv::Resource* record = qv::findOrCreateResource("Audio", name);
    EXPECT_EQ(qv::loadAudioClip(qvtest::audioFileKey(name), record), nullptr);
  }
}

TEST(AudioClips, AChainedFileOfAMonoAndAStereoLinkDecodesWholeAsStereo) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // `cat mono.opus stereo.opus`: two links of 0.5 s each. The stereo tone has 440 Hz on the
  // left and 880 Hz on the right; the mono link comes out the same on both sides.
  const std::string mono = qvtest::encodeOpus(qvtest::tonePcm(0.5, 1), 1);
  const std::string stereo = qvtest::encodeOpus(qvtest::tonePcm(0.5, 2), 2);
  ASSERT_FALSE(mono.empty() || stereo.empty());
  world.addFile("chain", mono + stereo);
  world.openClip("chain", "chain");
  ASSERT_TRUE(world.waitLoaded());
  qv::AudioClip* clip = clipOf("chain");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->format, AL_FORMAT_STEREO16);
  EXPECT_DOUBLE_EQ(clip->length, 1.0);
  ALint size = 0;
  alGetBufferi(clip->staticBuffer, AL_SIZE, &size);
  EXPECT_EQ(size, 48000 * 2 * 2);

  qv::OpusAudioDecoder decoder;
  decoder.own = qv::openOpusFileStream(qvtest::audioFileKey("chain"));
  ASSERT_NE(decoder.own, nullptr);
  std::vector<int16_t> pcm(48000 * 2 + 4096);
  uint64_t bytes = 0;
  while (uint64_t got = decoder.read(decoder.own.get(), reinterpret_cast<uint8_t*>(pcm.data()) + bytes,
                                     pcm.size() * 2 - bytes))
    bytes += got;
  ASSERT_EQ(bytes, 48000u * 2 * 2);
  int monoDiffers = 0, stereoDiffers = 0;
  for (size_t frame = 0; frame < 24000; ++frame) monoDiffers += pcm[2 * frame] != pcm[2 * frame + 1];
  for (size_t frame = 24000; frame < 48000; ++frame)
    stereoDiffers += std::abs(pcm[2 * frame] - pcm[2 * frame + 1]) > 1000;
  EXPECT_EQ(monoDiffers, 0);
  EXPECT_GT(stereoDiffers, 12000);  // two tones an octave apart differ most of the time
}

TEST(AudioVoicesThreaded, AWholeDecodedClipPlaysAndItsVoiceIsReapedWhenDone) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("blip", 0.3, 1);
  world.openClip("blip", "blip");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio(blip)"), "");
  EXPECT_EQ(world.text("s.isExpired"), "false");
  EXPECT_NEAR(world.number("s.length"), 0.3, 1e-9);
  ASSERT_TRUE(world.stepUntil("s.isExpired"));
  EXPECT_EQ(freeVoices(), 128);
  EXPECT_EQ(world.run("appendAudio(s, blip)"), "");  // a reaped play takes nothing more
  EXPECT_EQ(freeVoices(), 128);
}

// The voice of an AudioSrc held in global `src`.
qv::AudioSourceSlot* voiceOf(qvtest::AudioWorld& world, const std::string& src) {
  return qv::findAudioSource(qv::AudioHandle(world.number(src + ".V_")));
}

TEST(AudioStreamThreaded, AStreamedClipWithLoopAllRewindsAndOneWithoutIsReaped) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("tone", 0.6, 2);
  world.openClip("tone", "tone{\"stream\":true}");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("looped = playAudio(tone, {loop = LOOP_ALL}); once = playAudio(tone)"), "");
  qv::AudioSourceSlot* looped = voiceOf(world, "looped");
  qv::AudioSourceSlot* once = voiceOf(world, "once");
  ASSERT_NE(looped, nullptr);
  ASSERT_NE(once, nullptr);
  // The whole clip (115,200 bytes) is less than a chunk: the single play queues it once.
  // The looping one goes back to the stream's start only when less than 0.2 s of its pass
  // is left to play, so it never holds more than that and a pass: what a game changes in
  // a pass is heard at its end.
  auto queued = [](qv::AudioSourceSlot* slot) {
    std::lock_guard lock(slot->mutex);
    return std::pair(slot->queuedBuffers, slot->queuedBytes);
  };
  auto unplayed = [](qv::AudioSourceSlot* slot) {
    std::lock_guard lock(slot->mutex);
    double seconds = 0;
    for (const qv::QueuedChunk& chunk : slot->queuedChunks) seconds += chunk.seconds;
    ALfloat played = 0;
    alGetSourcef(slot->source, AL_SEC_OFFSET, &played);
    const bool rewound = slot->queuedChunks.size() >= 2 && slot->queuedChunks.back().start == 0.0;
    return std::pair(seconds - played, rewound);
  };
  bool rewound = false;
  double most = 0;
  for (int i = 0; i < 3000 && !rewound; ++i) {
    const auto [seconds, back] = unplayed(looped);
    most = std::max(most, seconds);
    rewound = back;
    if (!rewound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(rewound) << "the looping play queued " << queued(looped).first << " buffers";
  EXPECT_LE(most, 0.6 + 0.2 + 0.01);
  EXPECT_LE(queued(once).first, 1u);
  ASSERT_TRUE(world.stepUntil("once.isExpired"));
  EXPECT_EQ(world.text("looped.isExpired"), "false");
  const double offset = world.number("looped.offset");
  EXPECT_GE(offset, 0.0);
  EXPECT_LT(offset, 0.6 + 1e-6);
  EXPECT_EQ(world.run("looped:Stop()"), "");
  EXPECT_EQ(world.text("looped.isExpired"), "true");
  EXPECT_EQ(freeVoices(), 128);
}

// A looping play that a clip is appended to in the middle of a pass: the stream has already
// queued the next passes (seconds of them), but the appended clip is heard as soon as the
// pass playing ends, and the offset read while it plays is its place in the new playlist.
// The play is paused at the append, as a menu does, or goes on playing; LOOP_FINAL repeats
// its final clip, after which the appended clip comes at the end of the repeat playing.
TEST(AudioStreamThreaded, AClipAppendedToALoopingPlayIsHeardWhenThePassPlayingEnds) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("intro", 0.2, 1);
  world.addClip("a", 0.8, 1);
  world.addClip("b", 0.3, 1);
  for (const char* name : {"intro", "a", "b"}) world.openClip(name, name);
  ASSERT_TRUE(world.waitLoaded());
  struct Case {
    const char* play;
    double passStart;  // where in the playlist the part that repeats starts
    bool paused;
  };
  const Case cases[] = {{"playAudio(a, {loop = LOOP_ALL})", 0.0, true},
                        {"playAudio(a, {loop = LOOP_ALL})", 0.0, false},
                        {"playAudio({intro, a}, {loop = LOOP_FINAL})", 0.2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.play) + (c.paused ? ", paused" : ", playing"));
    const double before = c.passStart + 0.8;  // the playlist's length before the append
    // On a busy machine the append may come so late that the pass has ended meanwhile, or
    // this thread may stall for longer than the checks' margins while the play goes on (it
    // is mixed on the wall clock): the case is then played again, since which pass it
    // joined, or when its offset was read, cannot be told. Every offset is read between two
    // readings of the engine's own position, so a stall widens what it may be, never
    // moves it.
    constexpr double kStall = 0.1;
    bool measured = false;
    for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
      ASSERT_EQ(world.run("s = " + std::string(c.play)), "");
      qv::AudioSourceSlot* slot = voiceOf(world, "s");
      ASSERT_NE(slot, nullptr);
      // The engine's own position: the seconds of the buffers played and taken back, and
      // the source's offset in what it still has queued.
      auto played = [slot] {
        std::lock_guard lock(slot->mutex);
        ALdouble values[2] = {0, 0};
        qv::efxEntryPoints.getSourcedvSOFT(slot->source, AL_SEC_OFFSET_LATENCY_SOFT, values);
        return slot->playedBefore + values[0];
      };
      auto intoPass = [&](double at) { return std::fmod(at - c.passStart, 0.8); };
      // A second pass, 0.1 to 0.5 s into it.
      auto ready = [&] {
        const double at = played();
        return at >= c.passStart + 0.8 && intoPass(at) >= 0.1 && intoPass(at) <= 0.5;
      };
      for (int i = 0; i < 3000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_TRUE(ready()) << "the play did not reach its second pass";
      if (c.paused) {
        ASSERT_EQ(world.run("s.isPaused = true"), "");
        auto state = [slot] {
          ALint value = 0;
          alGetSourcei(slot->source, AL_SOURCE_STATE, &value);
          return value;
        };
        for (int i = 0; i < 3000 && state() != AL_PAUSED; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(state(), AL_PAUSED);
      }
      const double at = played();
      const double offsetThere = world.number("s.offset");
      const double atAfter = played();
      const double passEnd = at + 0.8 - intoPass(at);
      ASSERT_EQ(world.run("appendAudio(s, b)"), "");
      const double appended = played();
      if (c.paused) {
        ASSERT_EQ(world.run("s.isPaused = false"), "");
      }
      if (appended > passEnd - 0.02 || atAfter - at > kStall) {
        ASSERT_EQ(world.run("s:Stop()"), "");
        continue;
      }
      EXPECT_GE(offsetThere, c.passStart + intoPass(at) - 0.03) << "played " << at;
      EXPECT_LE(offsetThere, c.passStart + intoPass(at) + (atAfter - at) + 0.03) << "played " << at << " to " << atAfter;
      EXPECT_NEAR(world.number("s.length"), before + 0.3, 1e-9);
      // Followed until the appended clip plays; with the passes queued before the append
      // kept, it would come seconds later.
      double offset = 0, atBefore = 0, atOffset = 0, lastLook = appended;
      bool stalled = false;
      for (;;) {
        atBefore = played();
        offset = world.number("s.offset");
        atOffset = played();
        stalled = atOffset - lastLook > kStall;
        lastLook = atOffset;
        if (stalled || (offset >= before && offset < before + 0.3) || atOffset > passEnd + 2.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      if (stalled) {
        ASSERT_EQ(world.run("s:Stop()"), "");
        continue;
      }
      measured = true;
      ASSERT_GE(offset, before) << "the appended clip was not heard by " << atOffset << " s, its pass ended at "
                                << passEnd;
      EXPECT_LT(atOffset, passEnd + 0.3) << "heard a pass late";
      // Its offset there is its place in the new playlist: the time since the pass ended.
      EXPECT_GE(offset - before, atBefore - passEnd - 0.03) << "played " << atBefore;
      EXPECT_LE(offset - before, atOffset - passEnd + 0.03) << "played " << atOffset;
      // Then the loop goes on: the whole playlist again, or the appended clip repeated.
      const bool repeatsAll = c.passStart == 0.0;
      auto next = [&] {
        const double o = world.number("s.offset");
        return repeatsAll ? o < before : o >= before;
      };
      for (int i = 0; i < 3000 && !(played() > passEnd + 0.35 && next()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      EXPECT_TRUE(played() > passEnd + 0.35 && next()) << "offset " << world.number("s.offset");
      ASSERT_EQ(world.run("s:Stop()"), "");
    }
    EXPECT_TRUE(measured) << "every append came within 20 ms of its pass's end, or the test stalled";
  }
}

TEST(AudioStreamThreaded, LoopFinalPlaysTheFirstClipsOnceAndRepeatsTheLast) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  for (const char* name : {"a", "b", "c"}) world.addClip(name, 0.2, 1);
  world.openClip("a", "a");
  world.openClip("b", "b");
  world.openClip("c", "c");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio({a, b, c}, {loop = LOOP_FINAL})"), "");
  qv::AudioSourceSlot* slot = voiceOf(world, "s");
  ASSERT_NE(slot, nullptr);
  auto state = [slot] {
    std::lock_guard lock(slot->mutex);
    std::set<double> starts;
    for (const qv::QueuedChunk& chunk : slot->queuedChunks) starts.insert(chunk.start);
    return std::tuple(starts, slot->queuedBuffers, slot->finished);
  };
  // Once the first two have played, the queue holds the last clip alone (it starts 0.4 s
  // into the playlist): again whenever the one before has less than 0.2 s left, so one or
  // two of it. The voice is never finished.
  bool repeating = false;
  for (int i = 0; i < 3000 && !repeating; ++i) {
    auto [starts, buffers, finished] = state();
    repeating = starts == std::set<double>{0.4} && buffers == 2 && !finished;
    if (!repeating) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(repeating);
  // Every buffer that plays out is followed by the last clip again, where a loop over the
  // whole list would come back to the first two.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);  // six clips' worth
  while (std::chrono::steady_clock::now() < until) {
    auto [starts, buffers, finished] = state();
    EXPECT_TRUE(starts.empty() || starts == std::set<double>{0.4});
    EXPECT_LE(buffers, 2u);
    EXPECT_FALSE(finished);
    qv::audioFrameUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(world.text("s.isExpired"), "false");
  // Still playing: a streaming thread that a busy machine held past the queued buffers'
  // end finds its source stopped and starts it again at its next visit.
  ALint playing = 0;
  for (int i = 0; i < 3000 && playing != AL_PLAYING; ++i) {
    alGetSourcei(slot->source, AL_SOURCE_STATE, &playing);
    if (playing != AL_PLAYING) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(playing, AL_PLAYING);
}

TEST(AudioStreamThreaded, TwoVoicesOnOneStreamedClipReadIndependently) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Long enough that b still plays when a is stopped however long a busy machine keeps
  // this thread from the next line.
  world.addClip("tone", 2.0, 1);
  world.openClip("tone", "tone{\"stream\":true}");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("a = playAudio(tone); b = playAudio(tone)"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(world.run("stopAudio(a)"), "");
  EXPECT_EQ(world.text("a.isExpired"), "true");
  EXPECT_EQ(world.text("b.isExpired"), "false");
  ASSERT_TRUE(world.stepUntil("b.isExpired"));
}

// Replaces the Audio kind by one whose loader waits at `open`: its clips are surely still
// loading when a test plays them.
void holdAudioLoads(std::shared_future<void> open) {
  qv::registerResourceKind(
      "Audio", qv::audioFileName,
      [open](const std::string& fileKey, qv::Resource* resource) -> void* {
        open.wait();
        return qv::loadAudioClip(fileKey, resource);
      },
      [](void* data) { qv::freeAudioClip(static_cast<qv::AudioClip*>(data)); });
}

// The source's gain once the streaming thread has made it `wanted`; the last gain read
// when it never does.
float gainBecomes(ALuint source, float wanted) {
  ALfloat gain = -1;
  for (int i = 0; i < 3000; ++i) {
    alGetSourcef(source, AL_GAIN, &gain);
    if (std::fabs(gain - wanted) < 1e-5f) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return gain;
}

TEST(AudioStreamThreaded, AClipStillLoadingWhenPlayedKeepsTheVolumeItWasPlayedAt) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("late", 0.5, 2);
  std::promise<void> latch;
  holdAudioLoads(latch.get_future().share());
  world.openClip("late", "late");
  // Until the clip is met the voice is mono: the volume goes to the source's gain.
  ASSERT_EQ(world.run("s = playAudio(late, {loop = LOOP_ALL, volume = 0.25})"), "");
  EXPECT_EQ(world.number("s.length"), 0);
  EXPECT_EQ(world.number("s.offset"), 0);  // no length yet: the offset itself, not NaN
  latch.set_value();
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_TRUE(world.stepUntil("s.length > 0"));
  EXPECT_NEAR(world.number("s.length"), 0.5, 1e-9);
  qv::AudioSourceSlot* slot = voiceOf(world, "s");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->format.load(), AL_FORMAT_STEREO16);  // handled as stereo, not as mono
  // Stereo now: the voice's own volume is the one it was played at, and the stereo
  // emulation applies it at once and with every later move.
  EXPECT_FLOAT_EQ(float(world.number("s.volume")), 0.25f);
  EXPECT_FLOAT_EQ(gainBecomes(slot->source, 0.25f), 0.25f);
  ASSERT_EQ(world.run("s.position = {2, 0, 0}"), "");  // inverse model: weight 1 / 2
  EXPECT_FLOAT_EQ(gainBecomes(slot->source, 0.125f), 0.125f);
  EXPECT_TRUE(world.stepUntil("s.offset > 0"));
}

TEST(AudioVoicesThreaded, AVoiceReusedAfterAStopStartsAtFullVolume) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("wide", 1.0, 2);
  world.openClip("wide", "wide");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("a = playAudio(wide, {volume = 0.5})"), "");
  qv::AudioSourceSlot* first = voiceOf(world, "a");
  EXPECT_EQ(world.number("a.volume"), 0.5);
  ASSERT_EQ(world.run("a:Stop() b = playAudio(wide)"), "");
  EXPECT_EQ(voiceOf(world, "b"), first);  // the first free voice again
  EXPECT_EQ(world.number("b.volume"), 1);
  ALfloat gain = -1;
  alGetSourcef(first->source, AL_GAIN, &gain);
  EXPECT_EQ(gain, 1.0f);
}

TEST(AudioStreamThreaded, APlaylistKeepsTheChannelCountOfItsFirstClipAndLeavesOthersOut) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("st", 0.3, 2);
  world.addClip("mo", 0.3, 1);
  world.openClip("st", "st");
  world.openClip("mo", "mo");
  ASSERT_TRUE(world.waitLoaded());
  // OpenAL queues buffers of one format on a source: the mono clip cannot play between
  // the stereo ones. It is left out, with a warning, and the play's length is the rest.
  ASSERT_EQ(world.run("s = playAudio({st, mo, st})"), "");
  EXPECT_NEAR(world.number("s.length"), 0.6, 1e-9);
  const std::string warning = "Audio mo left out of a play of stereo clips: it is mono";
  EXPECT_NE(world.log().find(warning), std::string::npos) << world.log();
  qv::AudioSourceSlot* slot = voiceOf(world, "s");
  ASSERT_NE(slot, nullptr);
  {
    std::lock_guard lock(slot->mutex);
    EXPECT_EQ(slot->format.load(), AL_FORMAT_STEREO16);
  }
  ASSERT_TRUE(world.stepUntil("s.isExpired"));
  // A clip still loading when appended is judged when the thread meets it loaded: here a
  // stereo clip after a mono one, met on a later pass of the loop.
  std::promise<void> latch;
  holdAudioLoads(latch.get_future().share());
  world.addClip("late", 0.3, 2);
  world.openClip("late", "late");
  ASSERT_EQ(world.run("t = playAudio({mo, late}, {loop = LOOP_ALL})"), "");
  latch.set_value();
  ASSERT_TRUE(world.waitLoaded());
  const std::string lateWarning = "Audio late left out of a play of mono clips: it is stereo";
  for (int i = 0; i < 3000 && world.log().find(lateWarning) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(world.log().find(lateWarning), std::string::npos) << world.log();
  world.stepUntil("false", 0.7);  // a few more passes of the loop
  EXPECT_NEAR(world.number("t.length"), 0.3, 1e-9);
  EXPECT_EQ(world.text("t.isExpired"), "false");
  ASSERT_EQ(world.run("t:Stop()"), "");
  // Once per entry, not once per pass.
  EXPECT_EQ(world.log().find(warning), world.log().rfind(warning));
  EXPECT_EQ(world.log().find(lateWarning), world.log().rfind(lateWarning));
}

TEST(AudioStreamThreaded, TheOffsetOfAStreamingPlayNeverGoesBack) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("long", 8.0, 2);
  world.openClip("long", "long{\"stream\":true}");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("s = playAudio(long)"), "");
  qv::AudioSourceSlot* slot = voiceOf(world, "s");
  ASSERT_NE(slot, nullptr);
  auto playing = [slot] {
    ALint state = 0;
    alGetSourcei(slot->source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
  };
  // Read as fast as it goes, so that the streaming thread, which recycles a played buffer
  // about every 1.4 s, often does so right after a read has let go of the voice's mutex.
  // Up to 6 s: four buffers recycled, well before the play's end.
  double last = 0, worst = 0;
  int reads = 0;
  lua_getglobal(world.L, "s");
  const int src = lua_gettop(world.L);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (last < 6.0 && std::chrono::steady_clock::now() < deadline) {
    const bool before = playing();
    lua_getfield(world.L, src, "offset");
    const double offset = lua_tonumber(world.L, -1);
    lua_pop(world.L, 1);
    if (!before || !playing()) continue;  // an underrun on a busy machine: the source reads 0
    worst = std::min(worst, offset - last);
    last = offset;
    if (++reads % 256 == 0) qv::audioFrameUpdate();
  }
  lua_settop(world.L, src - 1);
  EXPECT_GE(last, 6.0);
  EXPECT_GE(worst, -1e-6) << "the offset went back by " << -worst << " s";
}

// A play of an intro and then a loop (LOOP_FINAL) never reads an offset ahead of the time
// since it started: not while the streaming thread already decodes the loop (counting the
// clip being decoded as played puts it the loop's length, 6 s, ahead), nor when the
// clips are decoded whole and both are queued, where LOOP_FINAL has made the loop the
// clip to queue next (counting the clips before that one left the loop's queued buffer
// out, 4 s ahead once wrapped).
TEST(AudioStreamThreaded, APlaylistOfAnIntroAndALoopReadsItsOffsetAsItPlays) {
  struct Row {
    const char* settings;
    bool decodingTheLoop;  // the intro plays while the loop is the clip being decoded
  };
  for (const Row& row : {Row{"{\"stream\":true}", true}, Row{"", false}}) {
    SCOPED_TRACE(row.decodingTheLoop ? "streamed" : "decoded whole");
    qvtest::AudioWorld world;
    ASSERT_TRUE(world.started);
    world.addClip("intro", 4.0, 1);
    world.addClip("loop", 6.0, 1);
    world.openClip("intro", std::string("intro") + row.settings);
    world.openClip("loop", std::string("loop") + row.settings);
    ASSERT_TRUE(world.waitLoaded());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(world.run("s = playAudio({intro, loop}, {loop = LOOP_FINAL})"), "");
    qv::AudioSourceSlot* slot = voiceOf(world, "s");
    ASSERT_NE(slot, nullptr);
    bool decodingTheLoop = false;
    double offset = 0;
    while (offset < 3.0 && std::chrono::steady_clock::now() < start + std::chrono::seconds(60)) {
      {
        std::lock_guard lock(slot->mutex);
        decodingTheLoop = decodingTheLoop || (slot->clipIndex == 1 && slot->clipPosition > 0);
      }
      offset = world.number("s.offset");
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_GE(offset, 0.0);
      ASSERT_LE(offset, elapsed + 0.1) << "the offset ran ahead of the play, " << elapsed << " s after it started";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      qv::audioFrameUpdate();
    }
    EXPECT_GE(offset, 3.0);
    EXPECT_EQ(decodingTheLoop, row.decodingTheLoop);
  }
}

// LOOP_FINAL repeats its last clip: read through several repeats, the offset stays within
// the playlist, going back to where the final clip starts at each repeat, never past the
// playlist's end by a repeat's length.
TEST(AudioStreamThreaded, TheOffsetOfALoopFinalPlayStaysInItsPlaylistThroughTheRepeats) {
  for (const char* settings : {"", "{\"stream\":true}"}) {
    SCOPED_TRACE(*settings ? "streamed" : "decoded whole");
    qvtest::AudioWorld world;
    ASSERT_TRUE(world.started);
    world.addClip("intro", 0.1, 1);
    world.addClip("loop", 0.3, 1);
    world.openClip("intro", "intro");
    world.openClip("loop", std::string("loop") + settings);
    ASSERT_TRUE(world.waitLoaded());
    ASSERT_EQ(world.run("s = playAudio({intro, loop}, {loop = LOOP_FINAL})"), "");
    qv::AudioSourceSlot* slot = voiceOf(world, "s");
    ASSERT_NE(slot, nullptr);
    auto played = [slot] {
      std::lock_guard lock(slot->mutex);
      ALdouble values[2] = {0, 0};
      qv::efxEntryPoints.getSourcedvSOFT(slot->source, AL_SEC_OFFSET_LATENCY_SOFT, values);
      return slot->playedBefore + values[0];
    };
    // Where the play's own position says the offset is: in the intro once, then in the loop
    // again and again. Each offset is read between two readings of that position, so a test
    // thread that a busy machine holds widens what the offset may be, never moves it; a
    // reading that spans a repeat, or lies too near one, says nothing and is left out. The
    // reads go on until five repeats have had one that counts.
    auto offsetAt = [](double at) { return at < 0.1 ? at : 0.1 + std::fmod(at - 0.1, 0.3); };
    std::set<int> repeatsRead;
    double last = 0;
    for (int i = 0; i < 20000 && repeatsRead.size() < 5; ++i) {
      const double before = played();
      const double offset = world.number("s.offset");
      const double after = played();
      ASSERT_GE(offset, 0.0);
      ASSERT_LE(offset, 0.4 + 1e-6) << "played " << after;
      if (offset < last - 0.15) {
        EXPECT_GE(offset, 0.1 - 1e-6) << "a repeat went back into the intro";
      }
      last = offset;
      const int repeat = int(std::floor((before - 0.1) / 0.3));
      if (before >= 0.1 && after - before < 0.05 && repeat == int(std::floor((after - 0.1) / 0.3)) &&
          offsetAt(before) > 0.13 && offsetAt(after) < 0.37) {
        EXPECT_GE(offset, offsetAt(before) - 0.03) << "played " << before;
        EXPECT_LE(offset, offsetAt(after) + 0.03) << "played " << after;
        repeatsRead.insert(repeat);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GE(repeatsRead.size(), 5u) << "played " << played();
    ASSERT_EQ(world.run("s:Stop()"), "");
  }
}

TEST(AudioVoices, AllVoicesBusyArePlayedOverByPriorityOnly) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Plays of an empty list keep their voices busy until stopped or taken.
  ASSERT_EQ(world.run("busy = {} for i = 1, 128 do busy[i] = playAudio({}, {priority = 5}) end"), "");
  EXPECT_EQ(freeVoices(), 0);
  ASSERT_EQ(world.run("three = playAudio({}, {priority = 3})"), "");
  EXPECT_EQ(world.text("busy[1].isExpired"), "true");  // the first voice in index order
  EXPECT_EQ(world.text("three.isExpired"), "false");
  EXPECT_EQ(world.number("three.priority"), 3);
  for (const char* priority : {"5", "7", "255"}) {
    ASSERT_EQ(world.run(std::string("p = playAudio({}, {priority = ") + priority + "})"), "");
    EXPECT_EQ(world.number("p.V_"), 0) << priority;
    EXPECT_EQ(world.text("p.isExpired"), "true") << priority;
  }
  ASSERT_EQ(world.run("zero = playAudio({}, {priority = 0})"), "");
  EXPECT_EQ(world.text("three.isExpired"), "true");  // the first voice above 0: voice 1 again
  EXPECT_EQ(world.text("busy[2].isExpired"), "false");
  ASSERT_EQ(world.run("zero2 = playAudio({}, {priority = 0})"), "");
  EXPECT_EQ(world.text("busy[2].isExpired"), "true");
  ASSERT_EQ(world.run("busy[128]:Stop() wrapped = playAudio({}, {priority = 300})"), "");
  EXPECT_EQ(world.text("wrapped.isExpired"), "false");  // the stopped voice was free again
  EXPECT_EQ(world.number("wrapped.priority"), 44);
  ASSERT_EQ(world.run("stopAudio(busy[128]) stopAudio(busy[128]) stopAudio(5) stopAudio({V_ = 0})"), "");
}

TEST(AudioVoices, APlayWhoseSetUpFailsLeavesItsVoiceCleanAndFree) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("blip", 0.2, 1);
  world.openClip("blip", "blip");
  ASSERT_TRUE(world.waitLoaded());
  qv::Resource* record = qv::findOrCreateResource("Audio", "blip");
  auto count = [record] {
    std::lock_guard lock(qv::resourceMutex);
    return record->refcount;
  };
  const uint64_t before = count();
  EXPECT_EQ(world.run("playAudio(blip, setmetatable({}, {}))"), "test:1: playAudio: invalid class shell");
  EXPECT_NE(world.run("playAudio(blip, {filter = 5})"), "");  // the shell's setter raises
  EXPECT_NE(world.run("playAudio({blip, 5})").find("expected 'Audio'"), std::string::npos);
  EXPECT_EQ(count(), before);
  EXPECT_EQ(freeVoices(), 128);
  EXPECT_TRUE(qv::audio.audioHandleMap.empty());
  // A voice taken from a busy play goes back clean too.
  ASSERT_EQ(world.run("busy = {} for i = 1, 128 do busy[i] = playAudio({}, {priority = 9}) end"), "");
  EXPECT_EQ(world.run("playAudio(blip, setmetatable({priority = 1}, {}))"), "test:1: playAudio: invalid class shell");
  EXPECT_EQ(freeVoices(), 1);
  EXPECT_EQ(count(), before);
  EXPECT_EQ(qv::audio.audioHandleMap.size(), 127u);
}

}  // namespace
