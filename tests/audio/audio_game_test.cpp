// Games packed by qvpack with Audio resources, run by the engine on OpenAL's null
// backend and on its wave backend, which writes what was mixed to a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/audio_world.h"
#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
namespace fs = std::filesystem;

// A WAV file of `pcm` (16-bit, 48 kHz), so the packer's opusenc path is used too.
std::string wavFile(const std::string& pcm, int channels) {
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  return "RIFF" + le(uint32_t(36 + pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(uint32_t(channels), 2) +
         le(48000, 4) + le(uint32_t(48000 * 2 * channels), 4) + le(uint32_t(2 * channels), 2) + le(16, 2) + "data" +
         le(uint32_t(pcm.size()), 4) + pcm;
}

// Packs a game whose start script is `script`, with a mono Opus clip "blip" (0.3 s) and
// a stereo clip "tone" (0.5 s) given as a WAV file.
fs::path packAudioGame(const qvtest::TempFolder& folder, const std::string& script) {
  qvtest::PackedGame game;
  game.codename = "Sounds";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scriptFolder = "scripts";
  game.scripts = {{"main", "--uses Audio blip\n--uses Audio tone\n" + script}};
  game.otherKinds = R"("Audio": {"folder": "sounds", "names": {"blip": "blip", "tone": "tone"}, "resources": [
                {"name": "blip", "source": "blip.opus"}, {"name": "tone", "source": "tone.wav"}]})";
  game.sources = {{"blip.opus", qvtest::encodeOpus(qvtest::tonePcm(0.3, 1), 1)},
                  {"tone.wav", wavFile(qvtest::tonePcm(0.5, 2), 2)}};
  return qvtest::packGame(folder, game);
}

qvtest::EngineResult runAudioGame(const fs::path& archive, const std::map<std::string, std::string>& env = {}) {
  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni("Sounds"));
  run.env = env;
  return qvtest::runEngine(run);
}

// OpenAL's wave output, into mixed.wav in `folder`: the file, and the environment of a
// run that mixes into it.
struct WaveOutput {
  fs::path wav;
  std::map<std::string, std::string> env;
};
WaveOutput waveOutput(const qvtest::TempFolder& folder) {
  const fs::path wav = folder.path() / "mixed.wav", conf = folder.path() / "alsoft.conf";
  qvtest::writeFile(conf, "drivers = wave\n[wave]\nfile = " + wav.string() + "\n");
  return {wav, {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", conf.string()}}};
}

TEST(AudioGame, APackedGamePlaysItsSoundsAndTheirVoicesAreReaped) {
  qvtest::TempFolder folder;
  const fs::path archive = packAudioGame(folder, R"(
function Self:Update()
  self.frames = (self.frames or 0) + 1
  if self.frames == 1 then
    self.blip = openResource("Audio", "blip")
    self.tone = openResource("Audio", "tone")
    warn("FILTER_NONE " .. tostring(FILTER_NONE) .. " " .. math.type(LOOP_ALL))
    warn(string.format("lengths %.2f %.2f", getAudioLength({self.blip, self.tone}), getAudioLength(self.tone)))
    self.a = playAudio(self.blip, {volume = 0.5, pitch = 1.5})
    self.b = playAudio({self.tone, self.tone})
    self.b:Append(self.tone)
    warn(string.format("playing %s %s %.2f %.2f", tostring(self.a.isExpired), tostring(self.b.isExpired),
      self.a.volume, self.b.length))
  elseif self.a and self.a.isExpired and self.b.isExpired then
    warn("both reaped")
    endGame()
  elseif self.frames > 1200 then
    warn("not reaped")
    endGame()
  end
end
)");
  qvtest::EngineResult result = runAudioGame(archive);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.contains("Audio sources: 128; Auxiliary slots: 2 (EFX v1.0)")) << result.output;
  // The physics registration, which comes after audio, replaces FILTER_NONE by the float 0.
  EXPECT_TRUE(result.hasLine("WARNING: FILTER_NONE 0.0 integer")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: lengths 0.80 0.50")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: playing false false 0.50 1.50")) << result.output;
  EXPECT_FALSE(result.contains("left out of a play")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: both reaped")) << result.output;
  EXPECT_FALSE(result.contains("res underflow")) << result.output;
  EXPECT_FALSE(result.contains("left open")) << result.output;
}

// The peak and the energy (sum of squared samples) of a float32 WAVE_FORMAT_EXTENSIBLE
// file's samples (both 0 when it has none).
struct WaveLevels {
  float peak = 0;
  double energy = 0;
};
WaveLevels waveLevels(const std::string& wav) {
  WaveLevels levels;
  size_t at = wav.find("data");
  if (at == std::string::npos || at + 8 > wav.size()) return levels;
  for (size_t i = at + 8; i + 4 <= wav.size(); i += 4) {
    float sample;
    std::memcpy(&sample, wav.data() + i, 4);
    if (!std::isfinite(sample)) continue;
    levels.peak = std::max(levels.peak, std::fabs(sample));
    levels.energy += double(sample) * sample;
  }
  return levels;
}

// The energy of the loopback output's samples (32-bit floats, stereo).
double loopbackEnergy(const std::string& samples) {
  double energy = 0;
  for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
    float sample;
    std::memcpy(&sample, samples.data() + i, 4);
    if (std::isfinite(sample)) energy += double(sample) * sample;
  }
  return energy;
}

TEST(AudioGame, ThePlayedSoundReachesTheMixedOutput) {
  qvtest::TempFolder folder;
  const fs::path archive = packAudioGame(folder, R"(
function Self:Update()
  self.frames = (self.frames or 0) + 1
  if self.frames == 1 then
    self.s = playAudio(openResource("Audio", "tone"))
  elseif self.s.isExpired or self.frames > 1200 then
    endGame()
  end
end
)");
  const WaveOutput mix = waveOutput(folder);
  qvtest::EngineResult result = runAudioGame(archive, mix.env);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(fs::exists(mix.wav)) << result.output;
  // The tone was encoded at half scale; the mix keeps most of it.
  EXPECT_GT(waveLevels(qvtest::readFile(mix.wav)).peak, 0.1f) << result.output;
}

// Filters and zones changed as a game changes them, each heard on the loopback output. The
// blip's direct path is muted (a low-pass filter of volume 0), so all that is heard of it
// comes through a zone's send, into an equaliser at its defaults that passes the sound as
// it is; "heard" is judged against the blip played unmuted. The loopback output mixes on
// the game's clock, in the audio hook at the start of the next step: every change the
// first step makes is in place before any of the play is mixed, however long a full
// collection under a busy sanitizer build makes that step (the wave output mixes while
// the step runs, and heard a send bound for a moment, or lost the start of the blip).
TEST(AudioGame, FilterAndZoneChangesAreHeardAsTheScriptLeavesThem) {
  struct Row {
    const char* name;
    const char* code;  // in the first step: `s` is the play, `z` a zone into `pass`
    bool heard;
    const char* line = nullptr;  // printed by the code
  };
  const Row rows[] = {
      {"the blip unmuted", "s = playAudio(blip)", true},
      {"the muted blip", "s = playAudio(blip, {filter = mute})", false},
      {"nil takes the filter off", "s = playAudio(blip, {filter = mute}) s.filter = nil"
       " print('filter ' .. tostring(s.filter))", true,
       "filter nil"},
      {"a zone its list holds", "s = playAudio(blip, {filter = mute}) s.zones = {z} z = nil collectgarbage()", true},
      {"a list edited after the set",
       "s = playAudio(blip, {filter = mute}) local list = {z} s.zones = list list[1] = nil z = nil"
       " collectgarbage()",
       false},
      {"an entry edited after the set",
       "s = playAudio(blip, {filter = mute}) local entry = {zone = z} s.zones = {entry} entry.zone = nil"
       " z = nil collectgarbage()",
       false},
      {"an assignment that raises",
       "s = playAudio(blip, {filter = mute})"
       " print('assigned ' .. tostring(pcall(function() s.zones = {z, {z, filter = 5}} end)) .. ' '"
       " .. tostring(s.zones)) z = nil collectgarbage()",
       false, "assigned false nil"},
      {"a list of a List class",
       "local List = {} List.__index = List function List:add(v) self[#self + 1] = v end"
       " local list = setmetatable({}, List) list:add(z) s = playAudio(blip, {filter = mute}) s.zones = list"
       " z = nil collectgarbage()",
       true},
      // 64 zones hold every effect slot: the one made then has none until they are collected.
      {"a zone made while 64 were alive, once they are collected",
       "local many = {} for i = 1, 64 do many[i] = makeAudioZone() end"
       " local late = makeAudioZone(pass) print('late ' .. late.volume .. ' ' .. tostring(late.autoPosition))"
       " s = playAudio(blip, {filter = mute}) s.zones = {late} many = nil collectgarbage()",
       true, "late 1.0 true"},
      // Each of 32 muted plays feeds two zones through a list that is then emptied: their
      // slots come back when the zones are collected, and a zone made after them has one.
      {"the 65th zone after 64 bound ones are dropped and collected",
       "for i = 1, 32 do local list = {makeAudioZone(), makeAudioZone()}"
       " playAudio(blip, {filter = mute, loop = LOOP_ALL}).zones = list list[1] = nil list[2] = nil end"
       " z = nil collectgarbage() local last = makeAudioZone(pass) s = playAudio(blip, {filter = mute}) s.zones = {last}",
       true},
  };
  double unmuted = -1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qvtest::TempFolder folder;
    const fs::path archive = packAudioGame(folder, std::string(R"(
function Self:Update()
  self.frames = (self.frames or 0) + 1
  if self.frames == 1 then
    blip = openResource("Audio", "blip")
    mute = makeAudioFilter({type = FILTER_LOWPASS, volume = 0})
    pass = makeAudioEffect(EFFECT_EQUALIZER)
    z = makeAudioZone(pass)
    )") + row.code + R"(
  elseif s.isExpired then
    print("played")
    endGame()
  elseif self.frames > 1200 then
    print("gave up")
    endGame()
  end
end
)");
    const fs::path heard = folder.path() / "heard.f32";
    const qvtest::EngineResult result = runAudioGame(archive, {{"QV_AUDIO_LOOPBACK", heard.string()}});
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(result.hasLine("played")) << result.output;
    EXPECT_FALSE(result.contains("AudioEnv slowdown")) << "a zone's slot was lost\n" << result.output;
    const double energy = loopbackEnergy(qvtest::readFile(heard));
    if (unmuted < 0) {
      unmuted = energy;
      ASSERT_GT(unmuted, 1.0) << "the blip was not heard at all";
    }
    if (row.heard)
      EXPECT_GT(energy, unmuted * 0.3) << result.output;
    else
      EXPECT_LT(energy, unmuted * 1e-3) << result.output;
    if (row.line) {
      EXPECT_TRUE(result.hasLine(row.line)) << result.output;
    }
  }
}

// The device lost mid-game, as when a headset is unplugged: OpenAL's wave output stops
// at the engine's file-size limit, set once the sounds play, and the device reports
// itself disconnected. Every play ends then, the looping one included, and so does a play
// started afterwards; the log says so once and the game goes on to its own end.
TEST(AudioGame, WhenTheDeviceIsLostEveryPlayEndsAndTheLogSaysSoOnce) {
  qvtest::TempFolder folder;
  const fs::path archive = packAudioGame(folder, R"(
function Self:Update()
  self.frames = (self.frames or 0) + 1
  if self.frames == 1 then
    self.music = playAudio(openResource("Audio", "tone"), {loop = LOOP_ALL})
    self.blip = openResource("Audio", "blip")
  elseif self.frames == 30 then
    print("playing " .. tostring(self.music.isExpired))
  elseif self.frames > 30 and not self.after and self.music.isExpired then
    print("the looping play ended")
    self.after = playAudio(self.blip, {loop = LOOP_ALL})
  elseif self.after and self.after.isExpired then
    print("a play started afterwards ended too")
    endGame()
  elseif self.frames == 3600 then
    print("gave up")
    endGame()
  end
end
)");
  const WaveOutput mix = waveOutput(folder);
  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni("Sounds"));
  run.env = mix.env;
  bool limited = false;
  run.alongside = [&](const std::string& output, int pid) {
    if (limited || output.find("playing false\n") == std::string::npos) return;
    std::error_code error;
    const uintmax_t size = fs::file_size(mix.wav, error);
    if (error) return;
    // A little more room for the mix, then the output file is full.
    const rlimit limit{rlim_t(size + 65536), rlim_t(size + 65536)};
    limited = prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
  };
  // The engine inherits the disposition: at its limit a write fails (EFBIG) instead of
  // ending the process.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  const qvtest::EngineResult result = qvtest::runEngine(run);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(limited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("the looping play ended")) << result.output;
  EXPECT_TRUE(result.hasLine("a play started afterwards ended too")) << result.output;
  EXPECT_FALSE(result.hasLine("gave up")) << result.output;
  const std::string lost = "ERROR: The audio device was lost; the game goes on without sound.";
  EXPECT_TRUE(result.hasLine(lost)) << result.output;
  EXPECT_EQ(result.output.find(lost), result.output.rfind(lost)) << result.output;
}

TEST(AudioGame, AFewSourcesMakeASmallPoolThatPlaysByPriority) {
  qvtest::TempFolder folder;
  const fs::path archive = packAudioGame(folder, R"(
function Self:Update()
  local blip = openResource("Audio", "blip")
  local a, b, c = playAudio(blip, {priority = 5}), playAudio(blip, {priority = 5}), playAudio(blip, {priority = 5})
  local high, low = playAudio(blip, {priority = 2}), playAudio(blip, {priority = 9})
  warn(string.format("pool %s %s %s %s %s", tostring(a.isExpired), tostring(b.isExpired), tostring(c.isExpired),
    tostring(high.isExpired), tostring(low.V_)))
  endGame()
end
)");
  qvtest::writeFile(folder.path() / "alsoft.conf", "sources = 3\n");
  qvtest::EngineResult result = runAudioGame(archive, {{"ALSOFT_CONF", (folder.path() / "alsoft.conf").string()}});
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_TRUE(result.contains("Audio sources: 3; Auxiliary slots: 2")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: pool true false false false 0.0")) << result.output;
}

// No output OpenAL knows of, and one it knows but cannot open (the machine without a
// sound card): the box's text as a log line, no game, status 1 and the closing line.
TEST(AudioGame, WithoutAnAudioDeviceTheEngineSaysSoAndStartsNoGame) {
  qvtest::TempFolder folder;
  const fs::path archive = packAudioGame(folder, "function Self:Update() warn('game ran') endGame() end\n");
  const fs::path missingDevice = folder.path() / "missing-device.conf";
  qvtest::writeFile(missingDevice, "drivers = alsa\n[alsa]\ndevice = qv-no-such-device\n");
  const std::map<std::string, std::string> ways[] = {
      {{"ALSOFT_DRIVERS", "nothing-here"}},
      {{"ALSOFT_DRIVERS", "alsa"}, {"ALSOFT_CONF", missingDevice.string()}},
  };
  for (const auto& env : ways) {
    SCOPED_TRACE(env.begin()->second);
    qvtest::EngineResult result = runAudioGame(archive, env);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(result.hasLine("ERROR: Missing required audio device.")) << result.output;
    EXPECT_TRUE(result.contains("MESSAGE BOX [Quorvantis Engine 5.1 by the Quorvantis team]: Quorvantis Engine is "
                                "having trouble finding an audio output device."))
        << result.output;
    EXPECT_FALSE(result.contains("game ran")) << result.output;
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  }
}

TEST(AudioGame, TheDemoGamePlaysItsMusicAndChimes) {
  qvtest::EngineRun run = qvtest::demoGameRun();
  // The first chime comes after 90 steps; end the game once it has been heard. Steps are
  // counted, not seconds: a busy machine under the sanitizers runs fewer steps a second.
  run.whileRunning = qvtest::interruptOnceSeen("Demo sound: music of");
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Demo sound: music of 8.0 s looping, first chime")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace
