#include "graphics/image_file.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "graphics/image_kind.h"
#include "resources/archive_format.h"
#include "resources/resource_registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

struct Decoded {
  int code = -1;
  uint32_t width = 0, height = 0;
  Bytes pixels;
  bool asked = false;  // whether the decoder asked for pixel memory
};

Decoded decode(const Bytes& file, bool refuse = false) {
  Decoded d;
  d.code = qv::decodeImageFile(file.data(), file.size(), [&](uint32_t w, uint32_t h) -> uint8_t* {
    d.asked = true;
    d.width = w;
    d.height = h;
    if (refuse) return nullptr;
    d.pixels.assign(size_t(w) * h * 4, 0xEE);
    return d.pixels.data();
  });
  return d;
}

Bytes encode(const Bytes& bgra, uint32_t w, uint32_t h, qv::ImageEncoding e = {}) {
  std::string file = qv::encodeImageFile(bgra.data(), w, h, e);
  return Bytes(file.begin(), file.end());
}

// The 4 x 1 picture of the format's worked example: blue, green, red 0, 0, 255, alpha
// 255, 255, 255, 128.
const Bytes examplePixels = bytes({0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 128});
const Bytes exampleFile = bytes({0x00, 0x21, 0x04, 0x01, 0x00, 0x00, 0xFF, 0xBF, 0xC8, 0x00});

TEST(ImageFile, TheWorkedExampleByteForByte) {
  EXPECT_EQ(encode(examplePixels, 4, 1, {0, 2, 0}), exampleFile);
  Decoded d = decode(exampleFile);
  ASSERT_EQ(d.code, qv::kImageLoaded);
  EXPECT_EQ(d.width, 4u);
  EXPECT_EQ(d.height, 1u);
  EXPECT_EQ(d.pixels, examplePixels);
  // Left to choose, the encoder finds nothing larger.
  EXPECT_LE(encode(examplePixels, 4, 1).size(), exampleFile.size());
}

TEST(ImageFile, HandWrittenFilesDecode) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes pixels;
  } cases[] = {
      {"all four channels constant", bytes({0x00, 0x00, 1, 1, 10, 20, 30, 40}), bytes({10, 20, 30, 40})},
      {"R = 0: every run one pixel (channel 0 varies)", bytes({0x00, 0x08, 2, 1, 2, 3, 4, 0x05, 0x06}),
       bytes({5, 2, 3, 4, 6, 2, 3, 4})},
      {"a run count past the last pixel stops there", bytes({0x00, 0x48, 2, 1, 2, 3, 4, 0xF0, 0x70}),
       bytes({7, 2, 3, 4, 7, 2, 3, 4})},
      // K = 1: the entry is read and ignored, the pixel carries its own byte.
      {"one palette entry", bytes({0x01, 0x08, 1, 1, 2, 3, 4, 1, 99, 0x2A}), bytes({0x2A, 2, 3, 4})},
      // Channels 0 and 3 vary: 16 bits, channel 3's byte first.
      {"channels 0 and 3 without palette", bytes({0x00, 0x09, 1, 1, 2, 3, 0xAA, 0xBB}), bytes({0xBB, 2, 3, 0xAA})},
      // Three entries: two index bits per pixel; index 3 is past the palette.
      {"palette indices, one past the end", bytes({0x01, 0x08, 4, 1, 2, 3, 4, 3, 10, 11, 12, 0x1B}),
       bytes({10, 2, 3, 4, 11, 2, 3, 4, 12, 2, 3, 4, 0, 0, 0, 0})},
      // Two entries, a power of two: one index bit per pixel (1, 0, 1, 1), not two.
      {"a palette of exactly two entries", bytes({0x01, 0x08, 4, 1, 2, 3, 4, 2, 10, 20, 0xB0}),
       bytes({20, 2, 3, 4, 10, 2, 3, 4, 20, 2, 3, 4, 20, 2, 3, 4})},
      {"two width bytes", bytes({0x20, 0x00, 0x01, 0x01, 1, 9, 9, 9, 9}), {}},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.file);
    ASSERT_EQ(d.code, qv::kImageLoaded) << c.what;
    if (!c.pixels.empty()) {
      EXPECT_EQ(d.pixels, c.pixels) << c.what;
    }
  }
  EXPECT_EQ(decode(cases[7].file).width, 257u);
}

TEST(ImageFile, EveryFailureHasItsCode) {
  // An LZ4 wrapper around the example that claims one byte more than it holds.
  Bytes wrapped = encode(examplePixels, 4, 1, {0, 2, 1});
  ASSERT_EQ(wrapped[0] & 0x80, 0x80);
  ASSERT_EQ(decode(wrapped).code, qv::kImageLoaded);
  Bytes claimsMore = wrapped;
  claimsMore[1] = uint8_t(claimsMore[1] + 1);  // the unpacked size, one size byte
  Bytes truncatedBlock(wrapped.begin(), wrapped.end() - 1);

  struct Case {
    const char* what;
    Bytes file;
    int code;
    bool asksForPixels;
  } cases[] = {
      {"empty file", {}, qv::kImageShortHeader, false},
      {"no F byte", bytes({0x00}), qv::kImageShortHeader, false},
      {"ends in the width", bytes({0x60, 0x00, 1, 1}), qv::kImageShortHeader, false},
      {"ends in the constants", bytes({0x00, 0x00, 1, 1, 1, 2}), qv::kImageShortHeader, false},
      {"zero width", bytes({0x00, 0x00, 0, 1, 1, 2, 3, 4}), qv::kImageEmpty, false},
      {"a product of 2^32", bytes({0x78, 0x00, 0, 0, 1, 0, 0, 0, 1, 0, 1, 2, 3, 4}), qv::kImageEmpty, false},
      {"palette size cut short", bytes({0x02, 0x08, 1, 1, 2, 3, 4, 5}), qv::kImageShortPalette, false},
      {"a palette larger than the file", bytes({0x03, 0x08, 1, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 1, 2}),
       qv::kImageShortPalette, false},
      {"LZ4 block claims more", claimsMore, qv::kImageBadBlock, false},
      {"LZ4 block cut", truncatedBlock, qv::kImageBadBlock, false},
      // 65535 x 65535 pixels from a few bytes: refused before any pixel memory.
      {"far too little pixel data", bytes({0x28, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 2, 3, 4, 0x00}), qv::kImageShortPixels,
       false},
      // Enough bits for the fewest runs, not for these runs.
      {"pixel data ends early", bytes({0x00, 0x18, 4, 1, 2, 3, 4, 0x00, 0x00, 0x00}), qv::kImageShortPixels, true},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.file);
    EXPECT_EQ(d.code, c.code) << c.what;
    EXPECT_EQ(d.asked, c.asksForPixels) << c.what;
  }
  EXPECT_EQ(decode(exampleFile, true).code, qv::kImageNoPixelBuffer);
}

TEST(ImageFile, EveryEncodingReadsBackTheSamePicture) {
  struct Picture {
    const char* what;
    uint32_t w, h;
    Bytes bgra;
  };
  std::vector<Picture> pictures;
  Bytes gradient, fewColours, constant, alphaOnly;
  for (uint32_t i = 0; i < 40 * 7; ++i) {
    for (uint8_t v : {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), uint8_t(255 - i)}) gradient.push_back(v);
    const uint8_t k = uint8_t((i / 9) % 3);
    for (uint8_t v : {uint8_t(k * 40), uint8_t(k * 80), uint8_t(200), uint8_t(255)}) fewColours.push_back(v);
    for (uint8_t v : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) constant.push_back(v);
    for (uint8_t v : {uint8_t(255), uint8_t(255), uint8_t(255), uint8_t(i % 5 == 0 ? 0 : 255)}) alphaOnly.push_back(v);
  }
  pictures.push_back({"gradient", 40, 7, gradient});
  pictures.push_back({"three colours in runs", 40, 7, fewColours});
  pictures.push_back({"constant", 40, 7, constant});
  pictures.push_back({"alpha only", 7, 40, alphaOnly});
  for (const Picture& p : pictures) {
    const size_t chosen = encode(p.bgra, p.w, p.h).size();
    for (int palette : {0, 1})
      for (int runBits = 0; runBits < 16; ++runBits)
        for (int lz4 : {0, 1}) {
          Bytes file = encode(p.bgra, p.w, p.h, {palette, runBits, lz4});
          Decoded d = decode(file);
          ASSERT_EQ(d.code, qv::kImageLoaded) << p.what << " " << palette << " " << runBits << " " << lz4;
          EXPECT_EQ(d.pixels, p.bgra) << p.what << " " << palette << " " << runBits << " " << lz4;
          EXPECT_LE(chosen, file.size()) << p.what;
        }
  }
  // A constant picture costs no pixel bits at all.
  EXPECT_EQ(encode(constant, 40, 7).size(), 8u);
  EXPECT_TRUE(qv::encodeImageFile(constant.data(), 0, 7).empty());
}

// The encoder tries its candidate layouts on several threads and stops a candidate as
// soon as it cannot win; the file must still be the one a plain walk through the
// candidates picks: for each palette choice and run width in turn, the body and then the
// wrapped body, the smallest file, the earliest of equal sizes. Each single candidate is
// what a fully forced encoding gives.
TEST(ImageFileThreaded, TheSmallestCandidateWinsAndTheEarliestOfEqualOnes) {
  struct Picture {
    const char* what;
    uint32_t w, h;
    Bytes bgra;
  };
  std::vector<Picture> pictures;
  Bytes discs, noise, stripes;
  uint32_t random = 66;
  for (uint32_t y = 0; y < 96; ++y)
    for (uint32_t x = 0; x < 160; ++x) {
      const int dx = int(x % 32) - 16, dy = int(y % 32) - 16;
      const bool inside = dx * dx + dy * dy < 150;
      const uint8_t hue = uint8_t((x / 32) * 50 + (y / 32) * 90);
      for (uint8_t v : {uint8_t(inside ? hue : 0), uint8_t(inside ? dx * 8 + 128 : 0), uint8_t(inside ? 200 : 0),
                        uint8_t(inside ? 255 : 0)})
        discs.push_back(v);
      random = random * 1103515245u + 12345u;
      for (uint8_t v : {uint8_t(random >> 24), uint8_t(random >> 16), uint8_t(random >> 8), uint8_t(255)}) noise.push_back(v);
      const uint8_t band = uint8_t((x / 40 + y / 12) % 3 * 100);
      for (uint8_t v : {band, band, band, uint8_t(255)}) stripes.push_back(v);
    }
  pictures.push_back({"discs on transparency", 160, 96, discs});
  pictures.push_back({"noise", 160, 96, noise});
  pictures.push_back({"stripes", 160, 96, stripes});
  // Colours repeating in runs of one length: several candidates wrap to the same size.
  for (const auto& [w, h, colours, run] : {std::tuple{130u, 27u, 2u, 13u}, std::tuple{113u, 65u, 6u, 4u}}) {
    Bytes cycle;
    for (uint32_t i = 0; i < w * h; ++i) {
      const uint32_t k = (i / run) % colours;
      for (uint8_t v : {uint8_t(k * 40), uint8_t(255 - k * 30), uint8_t(k * k * 7), uint8_t(255)}) cycle.push_back(v);
    }
    pictures.push_back({"colours in a cycle", w, h, cycle});
  }
  int ties = 0;  // pictures whose smallest wrapped size several candidates share
  for (const Picture& p : pictures) {
    // Every single candidate, as a fully forced encoding gives it.
    Bytes single[2][16][2];
    for (int usePalette : {0, 1})
      for (int runBits = 0; runBits < 16; ++runBits)
        for (int wrapped : {0, 1}) single[usePalette][runBits][wrapped] = encode(p.bgra, p.w, p.h, {usePalette, runBits, wrapped});
    for (int palette : {-1, 0, 1})
      for (int lz4 : {-1, 1}) {
        const Bytes* expected = nullptr;
        bool tiedWrapped = false;
        for (int usePalette : {0, 1}) {
          if (palette >= 0 && usePalette != palette) continue;
          for (int runBits = 0; runBits < 16; ++runBits)
            for (int wrapped : {0, 1}) {
              if (lz4 == 1 && !wrapped) continue;
              const Bytes& file = single[usePalette][runBits][wrapped];
              if (!expected || file.size() < expected->size()) {
                expected = &file;
                tiedWrapped = false;
              } else if (file.size() == expected->size() && wrapped && ((*expected)[0] & 0x80)) {
                tiedWrapped = true;
              }
            }
        }
        const qv::ImageEncoding encoding{palette, -1, lz4};
        EXPECT_EQ(encode(p.bgra, p.w, p.h, encoding), *expected) << p.what << ", palette " << palette << ", lz4 " << lz4;
        EXPECT_EQ(encode(p.bgra, p.w, p.h, encoding), *expected) << p.what << ", a second time";
        ties += tiedWrapped;
      }
  }
  EXPECT_GT(ties, 0) << "no picture has equal smallest candidates";
}

TEST(ImageKind, KeysAndOptions) {
  auto options = [](const char* json) {
    Json::Value settings;
    qv::splitResourceName(std::string("x") + json, settings);
    return qv::readImageOptions(settings);
  };
  const std::string prefix(qv::imageKeyPrefix);
  EXPECT_EQ(qv::imageKeyText("img/hero.png", options("{}")),
            prefix + "img/hero.pngfalsefalsefalsefalsetruefalse0_0_0");
  EXPECT_NE(qv::imageKeyText("a", options(R"({"yFlip":true})")), qv::imageKeyText("a", options(R"({"yFlip":false})")));
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"yFlip":"true"})")), qv::imageKeyText("a", options(R"({"yFlip":true})")));
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"bgColor":[1,"2",300],"preMultiply":false})")),
            prefix + "afalsefalsefalsetruefalsefalse1_2_44");
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"bgColor":"true"})")), prefix + "afalsefalsetruetruetruefalse0_0_0");
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"bgColor":[1,2]})")), prefix + "afalsefalsefalsefalsetruefalse0_0_0");
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"chunk":2})")), "");
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"chunk":65535})")), qv::imageKeyText("a", options("{}")));

  EXPECT_TRUE(options("{}").srgb);
  EXPECT_FALSE(options(R"({"srgb":false})").srgb);
  EXPECT_FALSE(options(R"({"srgb":1})").srgb);
  // A font page: coverage in its alpha (linear in every format), the artist's colour.
  EXPECT_TRUE(options(R"({"alphaMap":"true"})").srgb);
  EXPECT_FALSE(options(R"({"alphaMap":true,"srgb":false})").srgb);
  // Pages keep the key they were packed under; a linear one stores other bytes.
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"alphaMap":true})")), prefix + "afalsetruefalsefalsetruefalse0_0_0");
  EXPECT_EQ(qv::imageKeyText("a", options(R"({"alphaMap":true,"srgb":false})")),
            prefix + "afalsetruefalsefalsetruefalse0_0_0_linear");
  EXPECT_FALSE(options(R"({"spinMap":true,"srgb":true})").srgb);
  EXPECT_EQ(options(R"({"chunk":"3"})").chunk, 3);
}

}  // namespace
