#pragma once
// Font files made in the tests from the tables of an OpenType (sfnt) file: an outline font
// given embedded bitmap strikes (EBLC/EBDT, as fonts made for small screens carry them),
// and a colour-bitmap face with no outlines (CBLC/CBDT, as colour emoji fonts are).

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

inline void putBig(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char(value >> (8 * i) & 0xFF));
}
inline uint32_t readBig(const std::string& in, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | uint8_t(in.at(at + size_t(i)));
  return value;
}

// The tables of an sfnt file by tag (face 0 of a plain file, not a collection).
inline std::map<std::string, std::string> sfntTables(const std::string& file) {
  std::map<std::string, std::string> tables;
  const uint32_t count = readBig(file, 4, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = 12 + 16 * size_t(i);
    tables[file.substr(record, 4)] = file.substr(readBig(file, record + 8, 4), readBig(file, record + 12, 4));
  }
  return tables;
}

// An sfnt file of these tables, in tag order, each at a 4-byte boundary.
inline std::string sfntFile(const std::map<std::string, std::string>& tables, uint32_t version = 0x00010000) {
  std::string out;
  putBig(out, version, 4);
  putBig(out, tables.size(), 2);
  uint32_t power = 1, log = 0;
  while (power * 2 <= tables.size()) power *= 2, ++log;
  putBig(out, power * 16, 2);
  putBig(out, log, 2);
  putBig(out, tables.size() * 16 - power * 16, 2);
  size_t offset = 12 + 16 * tables.size();
  std::string data;
  for (const auto& [tag, bytes] : tables) {
    uint32_t sum = 0;
    std::string padded = bytes;
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    for (size_t i = 0; i < padded.size(); i += 4) sum += readBig(padded, i, 4);
    out += tag;
    putBig(out, sum, 4);
    putBig(out, offset + data.size(), 4);
    putBig(out, bytes.size(), 4);
    data += padded;
  }
  return out + data;
}

// One glyph of a strike: its bitmap as rows of '#' and '.', placed by its bearings.
struct StrikeGlyph {
  uint16_t glyph;
  int bearingX, bearingY, advance;
  std::vector<std::string> rows;
};
struct Strike {
  int ppem;
  std::vector<StrikeGlyph> glyphs;  // in rising glyph order, each its own index range
};

// The location table (EBLC, or with `colour` CBLC) and the data table (EBDT or CBDT) of
// these strikes: one-bit glyphs in image format 1 (small metrics, byte-aligned rows),
// one index subtable of format 1 per glyph. Colour tables name 32-bit strikes; a colour
// strike here holds no glyph images, which is all a face needs to be one.
inline std::pair<std::string, std::string> strikeTables(const std::vector<Strike>& strikes, bool colour = false) {
  std::string data;
  putBig(data, colour ? 3 : 2, 2);
  putBig(data, 0, 2);
  std::string location;
  putBig(location, colour ? 3 : 2, 2);
  putBig(location, 0, 2);
  putBig(location, strikes.size(), 4);
  std::string arrays;  // the index subtable arrays and their subtables, after the sizes
  const size_t arraysStart = 8 + 48 * strikes.size();
  for (const Strike& strike : strikes) {
    const size_t arrayOffset = arraysStart + arrays.size();
    std::string array, subtables;
    const size_t headerBytes = 8 * strike.glyphs.size();
    for (const StrikeGlyph& g : strike.glyphs) {
      putBig(array, g.glyph, 2);
      putBig(array, g.glyph, 2);
      putBig(array, headerBytes + subtables.size(), 4);
      putBig(subtables, 1, 2);  // index format 1
      putBig(subtables, 1, 2);  // image format 1
      putBig(subtables, data.size(), 4);
      const size_t width = g.rows.empty() ? 0 : g.rows[0].size();
      std::string image;
      putBig(image, g.rows.size(), 1);
      putBig(image, width, 1);
      putBig(image, uint8_t(int8_t(g.bearingX)), 1);
      putBig(image, uint8_t(int8_t(g.bearingY)), 1);
      putBig(image, g.advance, 1);
      for (const std::string& row : g.rows)
        for (size_t x = 0; x < width; x += 8) {
          uint8_t byte = 0;
          for (size_t b = 0; b < 8 && x + b < width; ++b)
            if (row[x + b] == '#') byte |= uint8_t(0x80 >> b);
          image.push_back(char(byte));
        }
      putBig(subtables, 0, 4);
      putBig(subtables, image.size(), 4);
      data += image;
    }
    arrays += array + subtables;
    uint16_t first = 0xFFFF, last = 0;
    for (const StrikeGlyph& g : strike.glyphs) first = std::min(first, g.glyph), last = std::max(last, g.glyph);
    if (strike.glyphs.empty()) first = last = 0;
    putBig(location, arrayOffset, 4);
    putBig(location, array.size() + subtables.size(), 4);
    putBig(location, strike.glyphs.size(), 4);
    putBig(location, 0, 4);  // colorRef
    for (int direction = 0; direction < 2; ++direction) {
      const int ascender = strike.ppem * 4 / 5;
      const int8_t line[12] = {int8_t(ascender), int8_t(ascender - strike.ppem), int8_t(strike.ppem), 1, 0, 0,
                               0, 0, int8_t(ascender), int8_t(ascender - strike.ppem), 0, 0};
      for (int8_t b : line) location.push_back(char(b));
    }
    putBig(location, first, 2);
    putBig(location, last, 2);
    putBig(location, strike.ppem, 1);
    putBig(location, strike.ppem, 1);
    putBig(location, colour ? 32 : 1, 1);
    putBig(location, 1, 1);  // horizontal metrics
  }
  return {location + arrays, data};
}

// A colour-bitmap face with no outlines: one 16-pixel colour strike and the tables every
// sfnt face needs (head, hhea, hmtx, maxp); FreeType opens it as a colour bitmap face.
inline std::string colourBitmapFont() {
  std::map<std::string, std::string> tables;
  std::string head;
  putBig(head, 0x00010000, 4);  // version
  putBig(head, 0x00010000, 4);  // fontRevision
  putBig(head, 0, 4);           // checksumAdjustment
  putBig(head, 0x5F0F3CF5, 4);  // magic
  putBig(head, 0x000B, 2);      // flags
  putBig(head, 2048, 2);        // unitsPerEm
  head.append(16, '\0');        // created, modified
  for (int v : {0, -400, 2048, 1600}) putBig(head, uint16_t(int16_t(v)), 2);
  putBig(head, 0, 2);  // macStyle
  putBig(head, 8, 2);  // lowestRecPPEM
  putBig(head, 2, 2);  // fontDirectionHint
  putBig(head, 0, 2);  // indexToLocFormat
  putBig(head, 0, 2);  // glyphDataFormat
  tables["head"] = head;
  std::string hhea;
  putBig(hhea, 0x00010000, 4);
  for (int v : {1600, -400, 0, 2048, 0, 0, 2048, 1, 0, 0, 0, 0, 0, 0, 0}) putBig(hhea, uint16_t(int16_t(v)), 2);
  putBig(hhea, 1, 2);  // numberOfHMetrics
  tables["hhea"] = hhea;
  std::string hmtx;
  putBig(hmtx, 2048, 2);
  putBig(hmtx, 0, 2);
  tables["hmtx"] = hmtx;
  std::string maxp;
  putBig(maxp, 0x00005000, 4);
  putBig(maxp, 1, 2);
  tables["maxp"] = maxp;
  auto [location, data] = strikeTables({{16, {}}}, true);
  tables["CBLC"] = location;
  tables["CBDT"] = data;
  return sfntFile(tables);
}

}  // namespace qvtest
