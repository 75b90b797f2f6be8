#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

// The chunks that say how a PNG's samples are encoded.
struct EncodingChunks {
  png_fixed_point gamma = 0;  // gAMA, in 100000ths, when not 0
  int srgbIntent = -1;        // sRGB with this rendering intent, when not negative
  std::string iccProfile;     // iCCP, when not empty
};

void writeRawPng(const fs::path& path, const RawPng& raw, const EncodingChunks& chunks = {}) {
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
  if (chunks.gamma) png_set_gAMA_fixed(png, info, chunks.gamma);
  if (chunks.srgbIntent >= 0) png_set_sRGB(png, info, chunks.srgbIntent);
  if (!chunks.iccProfile.empty())
    png_set_iCCP(png, info, "own", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(chunks.iccProfile.data()),
                 png_uint_32(chunks.iccProfile.size()));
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
  // Blue, green, red, alpha; row 0 is the PNG's bottom row; white at alpha 128 is 188, half
  // its light.
  EXPECT_EQ(readPacked(archive, "img/four.png", "{}", w, h),
            (std::vector<uint8_t>{0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 188, 188, 188, 128}));
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(readPacked(archive, "img/four.png", R"({"yFlip":true,"preMultiply":false})", w, h),
            (std::vector<uint8_t>{0, 0, 255, 255, 255, 255, 255, 128, 0, 255, 0, 255, 255, 0, 0, 255}));
  // Over blue, half white is half its light in red and green and all of blue's: (188,
  // 188, 255), in blue-green-red terms (255, 188, 188), opaque, as the engine blends it.
  EXPECT_EQ(readPacked(archive, "img/four.png", R"({"bgColor":[0,0,255]})", w, h),
            (std::vector<uint8_t>{0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 255, 188, 188, 255}));
}

// "bgColor" lays the picture over its colour as the engine draws it there: in linear light
// for an sRGB texture (the byte blend was up to 73 levels off: half black over white was
// 128 where a draw shows 187, half white over black 128 where it shows 188), and in the
// bytes themselves for a linear texture ("srgb" false), which is sampled as it stands.
TEST(QvpackImages, BgColorFlattensAsTheEngineBlends) {
  qvtest::TempFolder folder;
  // Black, white and mid grey 128, each at alpha 128, and an opaque red.
  writePng(folder.path() / "game/half.png", 4, 1, {0, 0, 0, 128, 255, 255, 255, 128, 128, 128, 128, 128, 255, 0, 0, 255});
  struct Case {
    const char* settings;
    std::vector<uint8_t> expected;  // blue, green, red, alpha
  } cases[] = {
      {R"({"bgColor":[255,255,255]})", {187, 187, 187, 255, 255, 255, 255, 255, 204, 204, 204, 255, 0, 0, 255, 255}},
      {R"({"bgColor":true})", {0, 0, 0, 255, 188, 188, 188, 255, 93, 93, 93, 255, 0, 0, 255, 255}},
      {R"({"bgColor":[128,128,128]})", {92, 92, 92, 255, 205, 205, 205, 255, 128, 128, 128, 255, 0, 0, 255, 255}},
      {R"({"bgColor":[255,255,255],"srgb":false})",
       {127, 127, 127, 255, 255, 255, 255, 255, 191, 191, 191, 255, 0, 0, 255, 255}},
  };
  std::string entries;
  for (const Case& c : cases) {
    std::string name = std::string("half.png") + c.settings;
    for (size_t at = 0; (at = name.find('"', at)) != std::string::npos; at += 2) name.insert(at, "\\");
    entries += std::string(entries.empty() ? "" : ",") + R"({"name": ")" + name + R"(", "source": "half.png"})";
  }
  qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + entries + "]}}}");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(readPacked(folder.path() / "out" / "arch.qva", "img/half.png", c.settings, w, h), c.expected)
        << c.settings;
  }
}

// "srgb" false stores other bytes (colour premultiplied in the bytes, not in linear
// light), so it is a file of its own: both spellings pack side by side, and each opens the
// bytes made for its texture kind. "srgb" true is the default's own file, and with
// "spinMap" the texture is linear anyway, so "srgb" false adds nothing to that key.
TEST(QvpackImages, SrgbFalseIsAFileOfItsOwn) {
  qvtest::TempFolder folder;
  writePng(folder.path() / "game/a.png", 1, 1, {255, 255, 255, 128});
  qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + R"({"name": "a.png", "source": "a.png"},
      {"name": "a.png{\"srgb\":false}", "source": "a.png"}]}}})");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  uint32_t w = 0, h = 0;
  const fs::path archive = folder.path() / "out" / "arch.qva";
  EXPECT_EQ(readPacked(archive, "img/a.png", "{}", w, h), (std::vector<uint8_t>{188, 188, 188, 128}));
  EXPECT_EQ(readPacked(archive, "img/a.png", R"({"srgb":false})", w, h), (std::vector<uint8_t>{128, 128, 128, 128}));

  auto key = [](const char* settings) {
    Json::Value read;
    qv::splitResourceName(std::string("x") + settings, read);
    return qv::imageKeyText("a.png", qv::readImageOptions(read));
  };
  EXPECT_NE(key(R"({"srgb":false})"), key("{}"));
  EXPECT_EQ(key(R"({"srgb":true})"), key("{}"));
  EXPECT_EQ(key(R"({"spinMap":true,"srgb":false})"), key(R"({"spinMap":true})"));
  EXPECT_NE(key(R"({"spinMap":true})"), key("{}"));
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

// Premultiplying rounds to the nearest value. An sRGB texture is sampled and blended in
// linear light, so its colour is multiplied there: 255 at alpha 128 is 188 (the byte
// product, 128, drew a grey halo); near black, where sRGB is linear, 2 * 200 / 255 = 1.57
// is 2. Linear textures keep the byte product: 1 * 128 / 255 = 0.502 rounds to 1. A font
// page ("alphaMap") is an sRGB texture, its alpha coverage: multiplied in linear light.
TEST(QvpackImages, PremultiplyingRoundsToTheNearest) {
  qvtest::TempFolder folder;
  writePng(folder.path() / "game/dim.png", 3, 1, {2, 2, 2, 200, 255, 128, 1, 128, 200, 200, 200, 1});
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"{}", {2, 2, 2, 200, 1, 93, 188, 128, 7, 7, 7, 1}},
      {R"({"spinMap":true})", {2, 2, 2, 200, 1, 64, 128, 128, 1, 1, 1, 1}},
      {R"({"alphaMap":true})", {2, 2, 2, 200, 1, 93, 188, 128, 7, 7, 7, 1}},
      {R"({"alphaMap":true,"srgb":false})", {2, 2, 2, 200, 1, 64, 128, 128, 1, 1, 1, 1}},
  };
  std::string entries;
  for (const auto& [settings, expected] : cases) {
    std::string name = std::string("dim.png") + settings;
    for (size_t at = 0; (at = name.find('"', at)) != std::string::npos; at += 2) name.insert(at, "\\");
    entries += std::string(entries.empty() ? "" : ",") + R"({"name": ")" + name + R"(", "source": "dim.png"})";
  }
  qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + entries + "]}}}");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const auto& [settings, expected] : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(readPacked(folder.path() / "out" / "arch.qva", "img/dim.png", settings, w, h), expected) << settings;
  }
}

// The smallest ICC profile libpng accepts: a header for `colourSpace` ("RGB " or "GRAY")
// and no tags. libpng does not know it, so it says nothing of the samples' encoding.
std::string unknownIccProfile(const char* colourSpace) {
  std::string profile(132, '\0');
  auto put = [&profile](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) profile[at + k] = char(value >> (24 - 8 * k));
  };
  put(0, 132);
  put(8, 0x02100000);
  profile.replace(12, 4, "mntr");
  profile.replace(16, 4, colourSpace);
  profile.replace(20, 4, "XYZ ");
  profile.replace(36, 4, "acsp");
  put(68, 0xF6D6), put(72, 0x10000), put(76, 0xD32D);  // the D50 white point
  return profile;
}

// Mid-range samples in every PNG form pack to the sRGB bytes they stand for: 8 and 16
// bits alike, interlaced or not, with or without a chunk saying how they are encoded.
// Every form holds one picture (its 16-bit samples are near the 8-bit ones times 257, or
// their linear-light values where gAMA says 1.0), so every form packs to the same bytes. Without
// a chunk a 16-bit file used to be taken for linear light (127 became 186), and an
// interlaced 16-bit file had its rows mixed up.
TEST(QvpackImages, MidRangeSamplesOfEveryFormPackToTheirSrgbBytes) {
  enum Chunk { kNone, kSrgb, kGammaSrgb, kGammaLinear, kIcc };
  struct Form {
    const char* what;
    int colourType, bitDepth, interlace;
    uint32_t width, height;
    Chunk chunk;
  } forms[] = {
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, 7, 5, kNone},
      {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, 7, 5, kNone},
      {"palette with tRNS, interlaced", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_ADAM7, 9, 7, kNone},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, 5, 3, kNone},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, 5, 3, kNone},
      {"grey 16, interlaced", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_ADAM7, 9, 7, kNone},
      {"grey 16, unknown iCCP", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, 5, 3, kIcc},
      {"grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE, 3, 5, kNone},
      {"grey and alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_INTERLACE_NONE, 3, 5, kNone},
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, 7, 3, kNone},
      {"RGB 8, sRGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, 7, 3, kSrgb},
      {"RGB 8, unknown iCCP", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, 7, 3, kIcc},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, 7, 3, kNone},
      {"RGB 16, sRGB", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, 7, 3, kSrgb},
      {"RGB 16, gAMA 1/2.2", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, 7, 3, kGammaSrgb},
      {"RGB 16, gAMA 1.0", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, 7, 3, kGammaLinear},
      {"RGB 16, unknown iCCP", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, 7, 3, kIcc},
      {"RGB 16, gAMA 1.0, interlaced", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_ADAM7, 9, 7, kGammaLinear},
      {"RGBA 8", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE, 5, 5, kNone},
      {"RGBA 8, interlaced", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7, 9, 7, kNone},
      {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_NONE, 5, 5, kNone},
      {"RGBA 16, interlaced", PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_ADAM7, 9, 7, kNone},
      {"RGBA 16, interlaced, unknown iCCP", PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_ADAM7, 11, 9, kIcc},
      {"RGBA 16, interlaced, sRGB", PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_ADAM7, 9, 7, kSrgb},
  };
  // The picture: mid-range colour samples, and alpha from 40 to 219 where the form has it.
  auto sample = [](uint32_t x, uint32_t y, unsigned c) { return uint8_t(30 + (x * 53 + y * 29 + c * 71) % 190); };
  auto alphaAt = [](uint32_t x, uint32_t y) { return uint8_t(40 + (x * 17 + y * 37) % 180); };

  qvtest::TempFolder folder;
  std::string entries;
  std::vector<std::vector<uint8_t>> expected;
  for (size_t i = 0; i < std::size(forms); ++i) {
    const Form& form = forms[i];
    const bool grey = !(form.colourType & PNG_COLOR_MASK_COLOR);
    const bool alpha = (form.colourType & PNG_COLOR_MASK_ALPHA) || std::string(form.what).find("tRNS") != std::string::npos;
    RawPng png;
    png.width = form.width, png.height = form.height;
    png.bitDepth = form.bitDepth, png.colourType = form.colourType, png.interlace = form.interlace;
    EncodingChunks chunks;
    if (form.chunk == kSrgb) chunks.srgbIntent = PNG_sRGB_INTENT_PERCEPTUAL;
    if (form.chunk == kGammaSrgb) chunks.gamma = 45455;
    if (form.chunk == kGammaLinear) chunks.gamma = PNG_FP_1;
    if (form.chunk == kIcc) chunks.iccProfile = unknownIccProfile(grey ? "GRAY" : "RGB ");
    std::vector<uint8_t> bgra;
    for (uint32_t y = 0; y < form.height; ++y) {
      std::vector<uint8_t>& row = png.rows.emplace_back();
      for (uint32_t x = 0; x < form.width; ++x) {
        const uint8_t r = sample(x, y, 0), g = grey ? r : sample(x, y, 1), b = grey ? r : sample(x, y, 2);
        const uint8_t a = alpha ? alphaAt(x, y) : 255;
        bgra.insert(bgra.end(), {b, g, r, a});
        if (form.colourType == PNG_COLOR_TYPE_PALETTE) {
          row.push_back(uint8_t(png.palette.size()));
          png.palette.push_back(png_color{r, g, b});
          if (alpha) png.paletteAlpha.push_back(a);
          continue;
        }
        std::vector<uint8_t> samples = grey ? std::vector<uint8_t>{r} : std::vector<uint8_t>{r, g, b};
        if (form.colourType & PNG_COLOR_MASK_ALPHA) samples.push_back(a);
        for (size_t k = 0; k < samples.size(); ++k) {
          if (form.bitDepth == 8) {
            row.push_back(samples[k]);
            continue;
          }
          const bool colour = k < (grey ? 1u : 3u);
          // libpng converts between gAMA's gamma and sRGB by the power 2.2. Other 16-bit
          // samples lie up to 120 either side of the byte's exact value (times 257), so
          // only rounding to the nearest byte gives it back.
          const int spread = int((x * 7 + y * 3 + k * 5) % 241) - 120;
          const uint16_t wide = form.chunk == kGammaLinear && colour
                                    ? uint16_t(std::lround(65535 * std::pow(samples[k] / 255.0, 2.2)))
                                    : uint16_t(samples[k] * 257 + spread);
          row.insert(row.end(), {uint8_t(wide >> 8), uint8_t(wide)});
        }
      }
    }
    writeRawPng(folder.path() / "game" / ("mid" + std::to_string(i) + ".png"), png, chunks);
    expected.push_back(bgra);
    const std::string name = "mid" + std::to_string(i) + ".png";
    entries += std::string(i ? "," : "") + R"({"name": ")" + name + R"({\"yFlip\":true,\"preMultiply\":false}", "source": ")" +
               name + R"("})";
  }
  qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + entries + "]}}}");
  qvtest::PackResult result =
      qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (size_t i = 0; i < std::size(forms); ++i) {
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> packed = readPacked(folder.path() / "out" / "arch.qva", "img/mid" + std::to_string(i) + ".png",
                                                   R"({"yFlip":true,"preMultiply":false})", w, h);
    ASSERT_EQ(packed.size(), expected[i].size()) << forms[i].what;
    // Linear samples go through libpng's gamma tables: one step either way.
    const int tolerance = forms[i].chunk == kGammaLinear ? 1 : 0;
    int worst = 0;
    size_t worstAt = 0;
    for (size_t k = 0; k < packed.size(); ++k)
      if (std::abs(int(packed[k]) - int(expected[i][k])) > worst) worst = std::abs(int(packed[k]) - int(expected[i][k])), worstAt = k;
    EXPECT_LE(worst, tolerance) << forms[i].what << ": byte " << worstAt << " (pixel " << worstAt / 4 << ") is "
                                << int(packed[worstAt]) << ", not " << int(expected[i][worstAt]);
  }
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
      // An interlaced 16-bit file is de-interlaced first: its end cut off is refused there.
      {R"({"name": "a.png", "source": "cut16.png"})", "cut16.png: the file ends within its data"},
  };
  RawPng wide16;
  wide16.width = 64, wide16.height = 48, wide16.bitDepth = 16, wide16.colourType = PNG_COLOR_TYPE_RGB;
  wide16.interlace = PNG_INTERLACE_ADAM7;
  for (uint32_t y = 0; y < wide16.height; ++y) {
    wide16.rows.emplace_back();
    for (uint32_t x = 0; x < wide16.width * 6; ++x) wide16.rows.back().push_back(uint8_t(x * 31 + y * 17));
  }
  for (const Case& c : cases) {
    qvtest::TempFolder folder;
    qvtest::writeFile(folder.path() / "game/notpng.png", "GIF89a, not a PNG at all");
    writePng(folder.path() / "game/ok.png", 1, 1, {1, 2, 3, 4});
    writePng(folder.path() / "game/wide.png", 16385, 1, std::vector<uint8_t>(16385 * 4, 9));
    qvtest::writeFile(folder.path() / "game/claims.png", pngHeaderOnly(20000, 20000));
    writeRawPng(folder.path() / "game/cut16.png", wide16);
    const std::string whole = qvtest::readFile(folder.path() / "game/cut16.png");
    qvtest::writeFile(folder.path() / "game/cut16.png", whole.substr(0, whole.size() / 2));
    qvtest::writeFile(folder.path() / "game/game.json", std::string(gameHead) + c.entry + "]}}}");
    qvtest::PackResult result =
        qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
    EXPECT_EQ(result.exitCode, 1) << c.entry;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "arch.qva")) << c.entry;
  }
}

}  // namespace
