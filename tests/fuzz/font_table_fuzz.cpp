// The bitmap font table reader over outside bytes (the unpacked block of a Font file).
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "resources/resource_registry.h"
#include "text/font_bitmap.h"

// Serialises a small two-page, two-glyph font table once, lets the input patch or replace it, and
// reads it back as a font. The font is deleted before the resource registry is destroyed, and both
// go before the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  static const std::string good = [] {
    qv::BitmapFontTable table;
    table.nativeSize = 12;
    table.lineHeight = 14;
    table.pages = {"page0.png", "page1.png"};
    table.glyphs = {{'A', 0, 0, 7, 9, 0, 2, 8, 0}, {'B', 8, 0, 7, 9, 0, 2, 8, 1}};
    table.kerning = {{'A', 'B', -1}};
    return qv::writeBitmapFontTable(table);
  }();
  std::string file = qvfuzz::fileFromInput(good, data, size);
  // Declared after file, whose bytes it is pointed at, so it is destroyed first.
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  delete qv::readBitmapFont(in, nullptr);
  qv::destroyResourceRegistry();
  return 0;
}
