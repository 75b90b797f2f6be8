// The audio system on OpenAL's null backend, in the test process: the device and its 128
// voices, clips decoded whole or streamed, voices played, reaped, exhausted and taken by
// priority, and plays whose set-up fails.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

TEST(AudioStreamThreaded, AStreamedClipWithLoopAllRewindsAndOneWithoutIsReaped) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("tone", 0.6, 2);
  world.openClip("tone", "tone{\"stream\":true}");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("looped = playAudio(tone, {loop = LOOP_ALL}); once = playAudio(tone)"), "");
  ASSERT_TRUE(world.stepUntil("once.isExpired"));
  // The looping play went on past its end: it is still busy and its stream was rewound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  while (std::chrono::steady_clock::now() < until) {
    qv::audioFrameUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(world.text("looped.isExpired"), "false");
  const double offset = world.number("looped.offset");
  EXPECT_GE(offset, 0.0);
  EXPECT_LT(offset, 0.6 + 1e-6);
  EXPECT_EQ(world.run("looped:Stop()"), "");
  EXPECT_EQ(world.text("looped.isExpired"), "true");
  EXPECT_EQ(freeVoices(), 128);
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
  qv::AudioSourceSlot* slot = qv::findAudioSource(qv::AudioHandle(world.number("s.V_")));
  ASSERT_NE(slot, nullptr);
  // The static buffer of the last clip is queued again and again to meet the buffered
  // target; the voice is never finished.
  bool repeating = false;
  for (int i = 0; i < 3000 && !repeating; ++i) {
    qv::audioFrameUpdate();
    {
      std::lock_guard lock(slot->mutex);
      repeating = slot->clipIndex == 2 && slot->queuedBuffers >= 3 && !slot->finished;
    }
    if (!repeating) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(repeating);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // longer than the three clips
  qv::audioFrameUpdate();
  EXPECT_EQ(world.text("s.isExpired"), "false");
  ALint state = 0, queued = 0;
  alGetSourcei(slot->source, AL_SOURCE_STATE, &state);
  alGetSourcei(slot->source, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(state, AL_PLAYING);
  EXPECT_GE(queued, 3);
}

TEST(AudioStreamThreaded, TwoVoicesOnOneStreamedClipReadIndependently) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("tone", 0.5, 1);
  world.openClip("tone", "tone{\"stream\":true}");
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_EQ(world.run("a = playAudio(tone); b = playAudio(tone)"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(world.run("stopAudio(a)"), "");
  EXPECT_EQ(world.text("a.isExpired"), "true");
  EXPECT_EQ(world.text("b.isExpired"), "false");
  ASSERT_TRUE(world.stepUntil("b.isExpired"));
}

TEST(AudioStreamThreaded, AClipStillLoadingWhenAppendedCountsOnceTheThreadMeetsIt) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  world.addClip("late", 0.5, 2);
  // The Audio kind's loader waits at a latch, so the clip is surely still loading when
  // it is played.
  std::promise<void> latch;
  std::shared_future<void> open = latch.get_future().share();
  qv::registerResourceKind(
      "Audio", qv::audioFileName,
      [open](const std::string& fileKey, qv::Resource* resource) -> void* {
        open.wait();
        return qv::loadAudioClip(fileKey, resource);
      },
      [](void* data) { qv::freeAudioClip(static_cast<qv::AudioClip*>(data)); });
  world.openClip("late", "late");
  ASSERT_EQ(world.run("s = playAudio(late, {loop = LOOP_ALL})"), "");
  EXPECT_EQ(world.number("s.length"), 0);
  EXPECT_EQ(world.number("s.offset"), 0);  // no length yet: the offset itself, not NaN
  latch.set_value();
  ASSERT_TRUE(world.waitLoaded());
  ASSERT_TRUE(world.stepUntil("s.length > 0"));
  EXPECT_NEAR(world.number("s.length"), 0.5, 1e-9);
  qv::AudioSourceSlot* slot = qv::findAudioSource(qv::AudioHandle(world.number("s.V_")));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->format.load(), AL_FORMAT_STEREO16);  // handled as stereo, not as mono
  // Stereo: the voice keeps the volume and the stereo emulation applies it.
  EXPECT_EQ(world.run("s.volume = 0.25"), "");
  EXPECT_FLOAT_EQ(float(world.number("s.volume")), 0.25f);
  EXPECT_TRUE(world.stepUntil("s.offset > 0"));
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
  EXPECT_EQ(world.run("playAudio(blip, setmetatable({}, {}))"), "invalid class shell");
  EXPECT_NE(world.run("playAudio(blip, {filter = 5})"), "");  // the shell's setter raises
  EXPECT_NE(world.run("playAudio({blip, 5})").find("expected 'Audio'"), std::string::npos);
  EXPECT_EQ(count(), before);
  EXPECT_EQ(freeVoices(), 128);
  EXPECT_TRUE(qv::audio.audioHandleMap.empty());
  // A voice taken from a busy play goes back clean too.
  ASSERT_EQ(world.run("busy = {} for i = 1, 128 do busy[i] = playAudio({}, {priority = 9}) end"), "");
  EXPECT_EQ(world.run("playAudio(blip, setmetatable({priority = 1}, {}))"), "invalid class shell");
  EXPECT_EQ(freeVoices(), 1);
  EXPECT_EQ(count(), before);
  EXPECT_EQ(qv::audio.audioHandleMap.size(), 127u);
}

}  // namespace
