// qvpack's Audio kind: Ogg Opus sources are stored as they are, raw PCM and WAV go through
// opusenc, and bad entries are refused naming their field.
#include <gtest/gtest.h>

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

std::string description(const std::string& resources) {
  return R"({"folder": "P", "title": "t", "author": "a", "year": "y", "version": "v", "gameSize": [1, 1],
    "windowSize": [1, 1], "minSize": [1, 1], "maxSize": [1, 1], "startScript": "s",
    "kinds": {"Script": {"resources": [{"name": "s", "external": true}]}, "Audio": {"folder": "sfx", "resources": [)" + resources + "]}}}";
}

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
  ASSERT_FALSE(opus.empty());
  qvtest::writeFile(source / "a.opus", opus);
  qvtest::writeFile(source / "b.pcm", qvtest::tonePcm(0.5, 2));
  qvtest::writeFile(source / "game.json",
                    description(R"({"name": "a", "source": "a.opus"},
                    {"name": "b{\"stream\":true}", "source": "b.pcm", "raw": {"rate": 48000, "channels": 2}})"));
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  ASSERT_TRUE(qv::mountGameSource((folder.path() / "out" / "arch.qva").string()));
  EXPECT_EQ(readStream(qv::openGameFile(qvtest::audioFileKey("sfx/a"))), opus);
  auto decoded = qv::attachOpusFileStream(qv::openGameFile(qvtest::audioFileKey("sfx/b")));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(op_channel_count(decoded->file, -1), 2);
  EXPECT_EQ(op_pcm_total(decoded->file, -1), 24000);
  decoded.reset();
  qv::unmountGameSources();
}

TEST(AudioPack, BadEntriesAreRefusedNamingTheirField) {
  struct Case {
    std::string resources;
    std::string message;
  };
  const Case cases[] = {
      {R"({"name": "a", "source": "a.pcm", "raw": {"rate": 48000, "channels": 0}})",
       "kinds.Audio.resources[0].raw.channels: expected a positive integer"},
      {R"({"name": "a", "source": "a.pcm", "volume": 2})", "kinds.Audio.resources[0].volume: unknown field"},
      {R"({"name": "", "source": "a.pcm"})", "kinds.Audio.resources[0].name: expected a non-empty string"},
      {R"({"name": "a", "source": "a.pcm"})", "kinds.Audio.resources[0].source: opusenc could not encode a.pcm"},
  };
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    const fs::path source = folder.path() / "game";
    qvtest::writeFile(source / "a.pcm", "not a sound file at all");
    qvtest::writeFile(source / "game.json", description(c.resources));
    qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
    EXPECT_NE(packed.exitCode, 0) << c.resources;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.resources;
  }
}

TEST(AudioPack, AnOpusFileTheEngineWouldNotPlayIsRefusedNamingIt) {
  const std::string whole = qvtest::encodeOpus(qvtest::tonePcm(0.2, 1), 1);
  const std::string silent = qvtest::encodeOpus("", 1);  // headers and no samples
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(silent.empty());
  struct Case {
    std::string bytes;
    std::string message;
  };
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
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.message;
  }
}

}  // namespace
