#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

// A PNG written with libpng's full interface: any colour type, bit depth and interlace.
// `rows` are the packed sample bytes of each row, top row first.
struct RawPng {
  uint32_t width = 0, height = 0;
  int bitDepth = 8, colourType = PNG_COLOR_TYPE_RGBA, interlace = PNG_INTERLACE_NONE;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
};

void writeRawPng(const fs::path& path, const RawPng& raw) {
  fs::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    FAIL() << "libpng could not write " << path;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colourType, raw.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), int(raw.palette.size()));
  if (!raw.paletteAlpha.empty()) png_set_tRNS(png, info, raw.paletteAlpha.data(), int(raw.paletteAlpha.size()), nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const std::vector<uint8_t>& row : raw.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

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
  "kinds": {"Script": {"resources": [{"name": "s", "external": true}]}, "Image": {"folder": "img", "resources": [)";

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

// Every PNG form decodes to the same straight 8-bit colours (read with "preMultiply"
// false and "yFlip" on: blue, green, red, alpha, top row first).
TEST(QvpackImages, EveryPngFormDecodesToItsColours) {
  using Bytes = std::vector<uint8_t>;
  const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}};
  RawPng adam7;
  adam7.width = adam7.height = 8;
  adam7.colourType = PNG_COLOR_TYPE_GRAY;
  adam7.interlace = PNG_INTERLACE_ADAM7;
  Bytes adam7Expected;
  for (uint32_t y = 0; y < 8; ++y) {
    adam7.rows.emplace_back();
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t grey = uint8_t(x * 30 + y * 3);
      adam7.rows.back().push_back(grey);
      adam7Expected.insert(adam7Expected.end(), {grey, grey, grey, 255});
    }
  }
  struct Case {
    const char* what;
    RawPng png;
    Bytes expected;  // 2 x 2 unless the PNG says otherwise
  } cases[] = {
      {"palette, 1-bit indices", {2, 2, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, {{0x40}, {0x80}}, palette, {}},
       {30, 20, 10, 255, 60, 50, 40, 255, 60, 50, 40, 255, 30, 20, 10, 255}},
      {"palette with transparency", {2, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, {{0, 1}, {1, 1}}, palette, {255, 7}},
       {30, 20, 10, 255, 60, 50, 40, 7, 60, 50, 40, 7, 60, 50, 40, 7}},
      {"grey, 1 bit", {2, 2, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, {{0x80}, {0x40}}, {}, {}},
       {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey, 4 bits", {2, 2, 4, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, {{0x5F}, {0x03}}, {}, {}},
       {85, 85, 85, 255, 255, 255, 255, 255, 0, 0, 0, 255, 51, 51, 51, 255}},
      {"grey, 8 bits", {2, 2, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, {{0, 77}, {200, 255}}, {}, {}},
       {0, 0, 0, 255, 77, 77, 77, 255, 200, 200, 200, 255, 255, 255, 255, 255}},
      {"grey, 16 bits", {2, 2, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, {{0, 0, 0xFF, 0xFF}, {0xFF, 0xFF, 0, 0}}, {}, {}},
       {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey with alpha", {2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, {{90, 255, 90, 0}, {90, 66, 0, 255}}, {}, {}},
       {90, 90, 90, 255, 90, 90, 90, 0, 90, 90, 90, 66, 0, 0, 0, 255}},
      {"RGB, 16 bits",
       {2, 2, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {}, {}},
       {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
      {"RGBA, 16 bits",
       {2, 2, 16, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
        {{0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {}, {}},
       {0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255}},
      {"Adam7 interlaced", adam7, adam7Expected},
  };
  qvtest::TempFolder folder;
  std::string entries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "form" + std::to_string(i) + ".png";
    writeRawPng(folder.path() / "game" / name, cases[i].png);
    entries += std::string(i ? "," : "") + R"({"name": ")" + name + R"({\"yFlip\":true,\"preMultiply\":false}", "source": ")" +
               name + R"("})";
  }
  qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + entries + "]}}}");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(readPacked(folder.path() / "out" / "arch.qva", "img/form" + std::to_string(i) + ".png",
                         R"({"yFlip":true,"preMultiply":false})", w, h),
              cases[i].expected)
        << cases[i].what;
    EXPECT_EQ(w, cases[i].png.width) << cases[i].what;
  }
}

// Premultiplying rounds to the nearest value: 2 * 200 / 255 = 1.57 is 2, not 1.
TEST(QvpackImages, PremultiplyingRoundsToTheNearest) {
  qvtest::TempFolder folder;
  writePng(folder.path() / "game/dim.png", 2, 1, {2, 2, 2, 200, 255, 128, 1, 128});
  qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + R"({"name": "dim.png", "source": "dim.png"}]}}})");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  uint32_t w = 0, h = 0;
  // 255 * 128 / 255 = 128; 1 * 128 / 255 = 0.5 rounds to 1 (from 0.502).
  EXPECT_EQ(readPacked(folder.path() / "out" / "arch.qva", "img/dim.png", "{}", w, h),
            (std::vector<uint8_t>{2, 2, 2, 200, 1, 64, 128, 128}));
}

// A PNG that claims width x height in its header (signature, IHDR) and then holds an
// empty IDAT: libpng reads the header up to the data, and the data never comes.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  auto big = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&big](const std::string& typeAndData) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : typeAndData) {
      crc ^= uint8_t(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return big(uint32_t(typeAndData.size() - 4)) + typeAndData + big(~crc);
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR" + big(width) + big(height) + std::string{8, 6, 0, 0, 0}) +
         chunk("IDAT");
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
      // Larger than the engine loads: refused from the header, before any pixel is read
      // or any buffer sized from it.
      {R"({"name": "a.png", "source": "wide.png"})", "wide.png is 16385 x 1, larger than the engine loads (16384 on a side)"},
      {R"({"name": "a.png", "source": "claims.png"})", "claims.png is 20000 x 20000, larger than the engine loads"},
  };
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    qvtest::writeFile(folder.path() / "game/notpng.png", "GIF89a, not a PNG at all");
    writePng(folder.path() / "game/ok.png", 1, 1, {1, 2, 3, 4});
    writePng(folder.path() / "game/wide.png", 16385, 1, std::vector<uint8_t>(16385 * 4, 9));
    qvtest::writeFile(folder.path() / "game/claims.png", pngHeaderOnly(20000, 20000));
    qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + c.entry + "]}}}");
    qvtest::PackResult result =
        qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
    EXPECT_EQ(result.exitCode, 1) << c.entry;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.entry;
  }
}

}  // namespace
