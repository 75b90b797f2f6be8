// qvpack's Audio kind: Ogg Opus sources are stored as they are, raw PCM and WAV go through
// opusenc, and bad entries are refused naming their field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/audio_clip.h"
#include "io/stream.h"
#include "resources/game_sources.h"
#include "support/audio_world.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

// Wraps the given entries in a complete game.json. They become kinds.Audio.resources, which is why
// the expected refusals start with that path, and the "sfx" folder becomes the front of each file
// key. The Script entry is marked external, and no test writes a file for it.
std::string description(const std::string& resources) {
  return R"({"folder": "P", "title": "t", "author": "a", "year": "y", "version": "v", "gameSize": [1, 1],
    "windowSize": [1, 1], "minSize": [1, 1], "maxSize": [1, 1], "startScript": "s",
    "kinds": {"Script": {"resources": [{"name": "s", "external": true}]}, "Audio": {"folder": "sfx", "resources": [)" + resources + "]}}}";
}

// Reads until a read returns 0 bytes, then closes the stream, so the caller must not use it
// afterwards.
std::string readStream(qv::Stream* stream) {
  std::string bytes;
  char buffer[4096];
  uint64_t got;
  while ((got = stream->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  qv::closeStream(stream);
  return bytes;
}

TEST(AudioPack, OpusIsStoredAsItIsAndRawPcmIsEncoded) {
  qvtest::TempFolder folder;
  const fs::path source = folder.path() / "game";
  const std::string opus = qvtest::encodeOpus(qvtest::tonePcm(0.2, 1), 1);
  // An empty encoding would make the later byte comparison meaningless, so the test stops here.
  ASSERT_FALSE(opus.empty());
  qvtest::writeFile(source / "a.opus", opus);
  // Headerless samples say nothing about themselves, so the entry's "raw" object has to give the
  // same two channels that tonePcm wrote.
  qvtest::writeFile(source / "b.pcm", qvtest::tonePcm(0.5, 2));
  qvtest::writeFile(source / "game.json",
                    description(R"({"name": "a", "source": "a.opus"},
                    {"name": "b{\"stream\":true}", "source": "b.pcm", "raw": {"rate": 48000, "channels": 2}})"));
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  ASSERT_TRUE(qv::mountGameSource((folder.path() / "out" / "arch.qva").string()));
  // Compared byte for byte: a second pass through the encoder would change the file even if it
  // sounded alike.
  EXPECT_EQ(readStream(qv::openGameFile(qvtest::audioFileKey("sfx/a"))), opus);
  // The entry is named b{"stream":true}, yet its key is plain "sfx/b", because the settings are no
  // part of the key.
  auto decoded = qv::attachOpusFileStream(qv::openGameFile(qvtest::audioFileKey("sfx/b")));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(op_channel_count(decoded->file, -1), 2);
  // The total counts samples per channel at Opus's fixed 48 kHz, so 0.5 s is 24000, not 48000, for
  // stereo.
  EXPECT_EQ(op_pcm_total(decoded->file, -1), 24000);
  // The decoder still reads from the mounted archive, so it is let go before the sources are
  // unmounted.
  decoded.reset();
  qv::unmountGameSources();
}

TEST(AudioPack, BadEntriesAreRefusedNamingTheirField) {
  struct Case {
    std::string resources;
    std::string message;
  };
  // The first three entries break a rule on one of their own fields. The last is well formed, but
  // without "raw" its source has to be recognisable as sound, and the text written below is not,
  // so the failure comes from opusenc.
  const Case cases[] = {
      {R"({"name": "a", "source": "a.pcm", "raw": {"rate": 48000, "channels": 0}})",
       "kinds.Audio.resources[0].raw.channels: expected a positive integer"},
      {R"({"name": "a", "source": "a.pcm", "volume": 2})", "kinds.Audio.resources[0].volume: unknown field"},
      {R"({"name": "", "source": "a.pcm"})", "kinds.Audio.resources[0].name: expected a non-empty string"},
      {R"({"name": "a", "source": "a.pcm"})", "kinds.Audio.resources[0].source: opusenc could not encode a.pcm"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps one case's output from deciding whether arch.qva exists
    // in the next.
    qvtest::TempFolder folder;
    const fs::path source = folder.path() / "game";
    qvtest::writeFile(source / "a.pcm", "not a sound file at all");
    qvtest::writeFile(source / "game.json", description(c.resources));
    qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
    EXPECT_NE(packed.exitCode, 0) << c.resources;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
    // A failed pack must not leave an archive behind that could be taken for a good one.
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.resources;
  }
}

// A WAV file of 0.1 s of silence at 48 kHz, mono unless `channels` says, in format `tag`
// with `bits` a sample;
// `extensible` puts the tag in a WAVE_FORMAT_EXTENSIBLE sub-format, as sox and most editors
// write files of more than 16 bits.
std::string wavOfForm(uint16_t tag, uint16_t bits, bool extensible = false, uint16_t channels = 1) {
  // RIFF numbers are stored low byte first: le(48000, 4) gives 80 BB 00 00.
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  // The bytes in one frame: 16 bits and 12 channels give 24. The 4-bit ADPCM forms would come to 0
  // by integer division, so a sample counts as at least one byte.
  const uint32_t block = std::max(1u, uint32_t(bits) / 8u) * channels, rate = 48000;
  // A plain format chunk is 16 bytes. The extensible one is 40: the size field and the 22 bytes it
  // announces, made of 2 for valid bits, 4 for the mask and 16 for the GUID, whose first two bytes
  // are the tag. The explicit length of 14 is needed because the literal starts with a zero byte
  // and would otherwise end there.
  std::string format = le(extensible ? 0xFFFE : tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) +
                       le(block, 2) + le(bits, 2);
  if (extensible)  // the size of what follows, valid bits, channel mask, then the GUID
    format += le(22, 2) + le(bits, 2) + le(0, 4) + le(tag, 2) +
              std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
  // 4800 frames are 0.1 s at 48 kHz. The byte count is even for every block size, so the chunk
  // needs no padding byte.
  const std::string data(4800 * block, '\0');
  const std::string body = "WAVE" + std::string("fmt ") + le(uint32_t(format.size()), 4) + format + "data" +
                           le(uint32_t(data.size()), 4) + data;
  // The RIFF size leaves out its own eight-byte header: 0.1 s of 16-bit mono is 9600 bytes of data
  // and a size of 9636.
  return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

// Forms opusenc cannot encode are refused before it runs, saying which form the file is
// and which forms are taken; the forms it takes still pack.
TEST(AudioPack, SoundFormsTheEncoderCannotTakeAreRefusedSayingWhichTheyAre) {
  // The length of 20 is given because the literal contains zero bytes, which would cut short a
  // string built without it.
  const std::string au = ".snd" + std::string("\x00\x00\x00\x18\x00\x00\x25\x80\x00\x00\x00\x03\x00\x00\xbb\x80"
                                              "\x00\x00\x00\x01", 20) + std::string(9600, '\0');
  // The first page of an Ogg Vorbis stream: one segment holding the identification header.
  const std::string vorbis = "OggS" + std::string("\x00\x02", 2) + std::string(20, '\0') + "\x01\x1e" +
                             "\x01vorbis" + std::string(23, '\0');
  struct Case {
    const char* form;
    std::string bytes;
    const char* refusal;  // null: packed
  };
  // All of these are written as a.wav, so the .au and Vorbis rows pass only if the form is read
  // from the contents. The extensible rows expect the same words as the plain ones, which requires
  // looking through the wrapper to the tag inside.
  const Case cases[] = {
      {"32-bit integer", wavOfForm(1, 32), "a.wav is a WAV file of 32-bit integer samples"},
      {"32-bit integer, extensible", wavOfForm(1, 32, true), "a.wav is a WAV file of 32-bit integer samples"},
      {"64-bit float", wavOfForm(3, 64), "a.wav is a WAV file of 64-bit float samples"},
      {"64-bit float, extensible", wavOfForm(3, 64, true), "a.wav is a WAV file of 64-bit float samples"},
      {"mu-law", wavOfForm(7, 8), "a.wav is a WAV file of mu-law samples"},
      {"A-law", wavOfForm(6, 8), "a.wav is a WAV file of A-law samples"},
      {"Microsoft ADPCM", wavOfForm(2, 4), "a.wav is a WAV file of Microsoft ADPCM samples"},
      {"IMA ADPCM", wavOfForm(0x11, 4), "a.wav is a WAV file of IMA ADPCM samples"},
      {"Sun .au", au, "a.wav is an .au (Sun audio) file"},
      {"Ogg Vorbis", vorbis, "a.wav is an Ogg Vorbis file"},
      {"8-bit integer", wavOfForm(1, 8), nullptr},
      {"24-bit integer, extensible", wavOfForm(1, 24, true), nullptr},
      {"32-bit float", wavOfForm(3, 32), nullptr},
  };
  // Starts with "; " because it is joined straight onto each refusal, and the whole sentence is
  // searched for as one piece.
  const std::string accepted = "; qvpack takes Ogg Opus, WAV of 8-, 16- or 24-bit integer or 32-bit float samples, "
                               "AIFF, FLAC, or raw 16-bit PCM";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    qvtest::TempFolder folder;
    const fs::path source = folder.path() / "game";
    qvtest::writeFile(source / "a.wav", c.bytes);
    qvtest::writeFile(source / "game.json", description(R"({"name": "a", "source": "a.wav"})"));
    qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
    // Forms that pack end here; the checks below are for refusals only.
    if (!c.refusal) {
      EXPECT_EQ(packed.exitCode, 0) << packed.output;
      continue;
    }
    EXPECT_NE(packed.exitCode, 0);
    EXPECT_NE(packed.output.find(std::string("game.json: kinds.Audio.resources[0].source: ") + c.refusal + accepted),
              std::string::npos)
        << packed.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva"));
  }
}

// Sources the encoder takes, or that need no encoding, but that the engine would not play
// as the entry asks: refused saying what to do instead, naming the field.
TEST(AudioPack, AnEntryTheSourceCannotServeSaysWhatToDoInstead) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* entry;
    const char* refusal;
  };
  // The .snd name gives no hint of the form, so both refusals depend on the contents. The WAV is
  // ordinary 16-bit PCM, leaving its channel count as the only reason to refuse it.
  const Case cases[] = {
      {"Ogg Opus with a bitrate", qvtest::encodeOpus(qvtest::tonePcm(0.1, 1), 1),
       R"({"name": "a", "source": "a.snd", "bitrate": 64})",
       "kinds.Audio.resources[0].bitrate: a.snd is Ogg Opus, stored as it is, which opusenc cannot encode again: a "
       "bitrate needs another source form (WAV, AIFF or FLAC); decode it first (opusdec a.snd out.wav) or leave the "
       "bitrate out"},
      {"a WAV of 12 channels", wavOfForm(1, 16, false, 12), R"({"name": "a", "source": "a.snd"})",
       "kinds.Audio.resources[0].source: a.snd has 12 channels; the engine plays at most 8: mix it down to 8 "
       "channels or fewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If encoding the tone had failed, the bitrate case would be refused for another reason, so an
    // empty source stops the test.
    ASSERT_FALSE(c.bytes.empty());
    qvtest::TempFolder folder;
    const fs::path source = folder.path() / "game";
    qvtest::writeFile(source / "a.snd", c.bytes);
    qvtest::writeFile(source / "game.json", description(c.entry));
    qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
    EXPECT_NE(packed.exitCode, 0);
    EXPECT_NE(packed.output.find(std::string("game.json: ") + c.refusal), std::string::npos) << packed.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva"));
  }
  // Eight channels pack.
  qvtest::TempFolder folder;
  // Eight is the limit itself, so this pack fails if the check is changed to refuse eight as well.
  const fs::path source = folder.path() / "game";
  qvtest::writeFile(source / "a.wav", wavOfForm(1, 16, false, 8));
  qvtest::writeFile(source / "game.json", description(R"({"name": "a", "source": "a.wav"})"));
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
}

// The file key leaves out the settings after "{": one file listed under two such names is
// refused naming both entries.
TEST(AudioPack, TwoNamesThatDifferOnlyInSettingsAreRefusedNamingBothEntries) {
  qvtest::TempFolder folder;
  const fs::path source = folder.path() / "game";
  // Both entries use this one valid file, so the only thing left to refuse is the clash of their
  // keys.
  qvtest::writeFile(source / "m.opus", qvtest::encodeOpus(qvtest::tonePcm(0.2, 1), 1));
  qvtest::writeFile(source / "game.json", description(R"({"name": "m", "source": "m.opus"},
      {"name": "m{\"stream\":true}", "source": "m.opus"})"));
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
  EXPECT_NE(packed.exitCode, 0);
  // The message shows the name as it is after JSON parsing, with plain quotes, not as escaped in
  // game.json. It has to name both entries by index, name and source.
  EXPECT_NE(packed.output.find(R"(kinds.Audio.resources[0] ("m" from m.opus) and kinds.Audio.resources[1] )"
                               R"(("m{"stream":true}" from m.opus) have the same file key)"),
            std::string::npos)
      << packed.output;
}

TEST(AudioPack, AnOpusFileTheEngineWouldNotPlayIsRefusedNamingIt) {
  const std::string whole = qvtest::encodeOpus(qvtest::tonePcm(0.2, 1), 1);
  const std::string silent = qvtest::encodeOpus("", 1);  // headers and no samples
  ASSERT_FALSE(whole.empty());
  // The file must have content: an empty one would fail to decode and never reach the check for
  // samples.
  ASSERT_FALSE(silent.empty());
  struct Case {
    std::string bytes;
    std::string message;
  };
  // An Ogg Opus file begins with two header pages, which do not fit in 60 bytes, so the first case
  // cannot be opened at all. The second opens properly but has a length of zero, and so gets its
  // own message.
  const Case cases[] = {
      {whole.substr(0, 60), "kinds.Audio.resources[0].source: a.opus does not decode as Ogg Opus"},
      {silent, "kinds.Audio.resources[0].source: a.opus holds no samples"},
  };
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    const fs::path source = folder.path() / "game";
    qvtest::writeFile(source / "a.opus", c.bytes);
    qvtest::writeFile(source / "game.json", description(R"({"name": "a", "source": "a.opus"})"));
    qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
    EXPECT_NE(packed.exitCode, 0) << c.message;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
    // Opus sources are stored without being encoded, so no encoder error stops these files; the
    // pack's own check has to do it before an archive is left behind.
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.message;
  }
}

}  // namespace
