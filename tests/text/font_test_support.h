#pragma once
// Fonts for the text tests: DejaVu Sans (a real TrueType font with a kerning table) and
// small bitmap fonts built from a glyph table.

#include <memory>
#include <string>

#include "io/binary_stream.h"
#include "io/stream.h"
#include "support/engine_run.h"
#include "text/font_bitmap.h"
#include "text/font_freetype.h"

namespace qvtest {

inline const char* dejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* dejaVuSansMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// A CFF font collection with Chinese and Japanese glyphs (its first face, Japanese).
inline const char* notoSansCjkPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

inline std::unique_ptr<qv::Font> loadDejaVuSans() {
  qv::initFreeType();
  const std::string bytes = readFile(dejaVuSansPath);
  std::unique_ptr<uint8_t[]> file(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), file.get());
  return std::unique_ptr<qv::Font>(qv::makeFreeTypeFont(std::move(file), bytes.size()));
}

// A bitmap font from raw table bytes (no page Images are linked: no resource).
inline std::unique_ptr<qv::BitmapFont> readBitmapBytes(const std::string& bytes) {
  auto* copy = new uint8_t[bytes.size() + 1];
  std::copy(bytes.begin(), bytes.end(), copy);
  qv::BinaryStream in(qv::openMemoryStream(copy, bytes.size(), true));
  return std::unique_ptr<qv::BitmapFont>(qv::readBitmapFont(in, nullptr));
}

}  // namespace qvtest
