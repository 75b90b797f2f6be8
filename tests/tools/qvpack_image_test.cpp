#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "io/stream.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"
#include "support/engine_run.h"
#include "support/pack_run.h"
#include "support/png_file.h"

namespace {
namespace fs = std::filesystem;

using qvtest::writePng;

std::vector<uint8_t> readPacked(const fs::path& archive, const std::string& keyInput, const std::string& settingsJson,
                                uint32_t& width, uint32_t& height) {
  std::vector<uint8_t> pixels;
  if (!qv::mountGameSource(archive.string())) return pixels;
  Json::Value settings;
  qv::splitResourceName("x" + settingsJson, settings);
  qv::Stream* file = qv::openGameFile(qv::hashResourceKey(qv::imageKeyText(keyInput, qv::readImageOptions(settings))));
  if (!qv::isNullStream(file)) {
    std::vector<uint8_t> bytes(size_t(qv::streamLength(*file)));
    file->read(bytes.data(), bytes.size());
    qv::closeStream(file);
    int code = qv::decodeImageFile(bytes.data(), bytes.size(), [&](uint32_t w, uint32_t h) {
      width = w, height = h;
      pixels.resize(size_t(w) * h * 4);
      return pixels.data();
    });
    if (code != qv::kImageLoaded) pixels.clear();
  }
  qv::unmountGameSources();
  return pixels;
}

const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
  "kinds": {"Image": {"folder": "img", "resources": [)";

TEST(QvpackImages, APngBecomesAnImageFileBottomRowFirstAndPremultiplied) {
  qvtest::TempFolder folder;
  // 2 x 2, top row red then half-transparent white, bottom row green then blue.
  writePng(folder.path() / "game/art/four.png", 2, 2,
           {255, 0, 0, 255, 255, 255, 255, 128, 0, 255, 0, 255, 0, 0, 255, 255});
  qvtest::writeFile(folder.path() / "game/game.json",
                    std::string(gameHead) + R"({"name": "four.png", "source": "art/four.png"},
      {"name": "four.png{\"yFlip\":true,\"preMultiply\":false}", "source": "art/four.png", "lz4": true, "runBits": 3},
      {"name": "four.png{\"bgColor\":[0,0,255]}", "source": "art/four.png", "palette": true}]}}})");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const fs::path archive = folder.path() / "out" / "arch.qva";

  uint32_t w = 0, h = 0;
  // Blue, green, red, alpha; row 0 is the PNG's bottom row; 255 * 128 / 255 = 128.
  EXPECT_EQ(readPacked(archive, "img/four.png", "{}", w, h),
            (std::vector<uint8_t>{0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 128, 128, 128, 128}));
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(readPacked(archive, "img/four.png", R"({"yFlip":true,"preMultiply":false})", w, h),
            (std::vector<uint8_t>{0, 0, 255, 255, 255, 255, 255, 128, 0, 255, 0, 255, 255, 0, 0, 255}));
  // Over blue, half white is (128, 128, 255) in blue-green-red terms (255, 128, 128), opaque.
  EXPECT_EQ(readPacked(archive, "img/four.png", R"({"bgColor":[0,0,255]})", w, h),
            (std::vector<uint8_t>{0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 255, 128, 128, 255}));
}

TEST(QvpackImages, RefusesWhatItCannotRead) {
  struct Case {
    std::string entry, message;
  } cases[] = {
      {R"({"name": "a.png", "source": "notpng.png"})", "kinds.Image.resources[0].source: cannot read the PNG"},
      {R"({"name": "a.png", "source": "missing.png"})", "kinds.Image.resources[0].source: cannot read the PNG"},
      {R"({"name": "a.png", "source": "ok.png", "runBits": 16})", "runBits: expected an integer from 0 to 15"},
      {R"({"name": "a.png{\"chunk\":0}", "source": "ok.png"})", "a chunk image has no file"},
      {R"({"name": "a.png", "source": "ok.png", "dither": true})", "kinds.Image.resources[0].dither: unknown field"},
  };
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    qvtest::writeFile(folder.path() / "game/notpng.png", "GIF89a, not a PNG at all");
    writePng(folder.path() / "game/ok.png", 1, 1, {1, 2, 3, 4});
    qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + c.entry + "]}}}");
    qvtest::PackResult result =
        qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
    EXPECT_EQ(result.exitCode, 1) << c.entry;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.entry;
  }
}

}  // namespace
