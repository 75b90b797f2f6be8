// The Font kind: a TrueType or OpenType file, or a bitmap font described by an AngelCode
// BMFont text file (.fnt) whose page images are Image resources of the game.
//
// Entries of kinds.Font.resources:
//   {"name": "Sans", "source": "fonts/DejaVuSans.ttf"}
//   {"name": "Pixel", "type": "bitmap", "source": "fonts/pixel.fnt", "pages": ["pixelPage.png"]}
// A bitmap font is opened by scripts as `Pixel{"type":"bitmap"}`. Its pages are the Image
// resources named by "pages" (default: the page files the .fnt names), each loaded with
// the setting {"alphaMap":true}; pack them with the Image kind under those names.
// BMFont counts glyph rows from the top of the page, the engine from its bottom row, so
// each glyph's y becomes the page height (common scaleH) less its y.

#include <charconv>
#include <map>
#include <sstream>

#include "kind_fields.h"
#include "pack_error.h"
#include "text/font_bitmap.h"
#include "text/font_kind.h"

namespace qvpack {
namespace {

// One line of a .fnt file: its tag and its key=value pairs (quoted values unquoted).
struct FntLine {
  std::string tag;
  std::map<std::string, std::string> values;
};

FntLine parseFntLine(const std::string& line) {
  FntLine out;
  size_t at = 0;
  auto skipSpaces = [&] {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
  };
  skipSpaces();
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') out.tag += line[at++];
  for (;;) {
    skipSpaces();
    if (at >= line.size()) break;
    std::string key;
    while (at < line.size() && line[at] != '=' && line[at] != ' ') key += line[at++];
    std::string value;
    if (at < line.size() && line[at] == '=') {
      ++at;
      if (at < line.size() && line[at] == '"') {
        ++at;
        while (at < line.size() && line[at] != '"') value += line[at++];
        ++at;
      } else {
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') value += line[at++];
      }
    }
    out.values[key] = value;
  }
  return out;
}

class FntReader {
 public:
  FntReader(const KindInput& input, std::string sourceName) : input_(input), sourceName_(std::move(sourceName)) {}

  long number(const FntLine& line, const char* key, int lineNumber, long low, long high) {
    auto found = line.values.find(key);
    const std::string where = sourceName_ + " line " + std::to_string(lineNumber);
    if (found == line.values.end()) refuse(input_.descriptionFile, where, std::string("no ") + key + "=");
    long value = 0;
    const std::string& text = found->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
      refuse(input_.descriptionFile, where, std::string(key) + "=" + text + " is not a whole number");
    if (value < low || value > high)
      refuse(input_.descriptionFile, where,
             std::string(key) + "=" + text + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return value;
  }

  qv::BitmapFontTable read(const std::string& source) {
    qv::BitmapFontTable table;
    std::istringstream lines(source);
    std::string text;
    long scaleH = -1;
    std::map<long, std::string> pages;
    for (int number = 1; std::getline(lines, text); ++number) {
      const FntLine line = parseFntLine(text);
      if (line.tag == "info") {
        table.nativeSize = uint16_t(std::labs(this->number(line, "size", number, -65535, 65535)));
      } else if (line.tag == "common") {
        table.lineHeight = uint16_t(this->number(line, "lineHeight", number, 0, 65535));
        table.base = uint16_t(this->number(line, "base", number, 0, 65535));
        scaleH = this->number(line, "scaleH", number, 0, 65535);
      } else if (line.tag == "page") {
        const long id = this->number(line, "id", number, 0, 255);
        auto file = line.values.find("file");
        if (file == line.values.end() || file->second.empty())
          refuse(input_.descriptionFile, sourceName_ + " line " + std::to_string(number), "a page without file=");
        pages[id] = file->second;
      } else if (line.tag == "char") {
        if (scaleH < 0)
          refuse(input_.descriptionFile, sourceName_ + " line " + std::to_string(number),
                 "a char before the common line (its scaleH turns glyph rows)");
        qv::BitmapFontTable::Glyph glyph{};
        glyph.codePoint = uint32_t(this->number(line, "id", number, 0, 0x10FFFF));
        glyph.x = uint16_t(this->number(line, "x", number, 0, 65535));
        const long y = this->number(line, "y", number, 0, 65535);
        glyph.width = uint16_t(this->number(line, "width", number, 0, 65535));
        glyph.height = uint16_t(this->number(line, "height", number, 0, 65535));
        glyph.xOffset = int16_t(this->number(line, "xoffset", number, -32768, 32767));
        glyph.yOffset = int16_t(this->number(line, "yoffset", number, -32768, 32767));
        glyph.xAdvance = int16_t(this->number(line, "xadvance", number, -32768, 32767));
        glyph.page = uint8_t(this->number(line, "page", number, 0, 255));
        glyph.y = uint16_t(std::max(0L, scaleH - y));
        table.glyphs.push_back(glyph);
      } else if (line.tag == "kerning") {
        qv::BitmapFontTable::Kerning pair{};
        pair.first = uint32_t(this->number(line, "first", number, 0, 0x10FFFF));
        pair.second = uint32_t(this->number(line, "second", number, 0, 0x10FFFF));
        pair.amount = int16_t(this->number(line, "amount", number, -32768, 32767));
        table.kerning.push_back(pair);
      }
    }
    long expected = 0;
    for (const auto& [id, file] : pages) {
      if (id != expected++)
        refuse(input_.descriptionFile, sourceName_, "page ids must run 0, 1, 2, ... (page " + std::to_string(id) + ")");
      table.pages.push_back(file);
    }
    return table;
  }

 private:
  const KindInput& input_;
  std::string sourceName_;
};

}  // namespace

void packFont(const KindInput& input, std::vector<PackedFile>& out) {
  refuseUnknownFields(input, {"name", "source", "type", "pages"});
  const std::string name = requiredText(input, "name");
  if (name.find('{') != std::string::npos)
    refuse(input.descriptionFile, input.field + ".name", "give the plain name; \"type\" adds the setting");
  const std::string sourceName = requiredText(input, "source");
  const std::string type = optionalText(input, "type", "");
  if (!type.empty() && type != "bitmap")
    refuse(input.descriptionFile, input.field + ".type", "\"bitmap\" or absent (an outline font)");
  const std::string source = readSourceFile(input, input.field + ".source", sourceName);

  std::string data;
  if (type == "bitmap") {
    qv::BitmapFontTable table = FntReader(input, sourceName).read(source);
    const Json::Value& pages = input.entry["pages"];
    if (!pages.isNull()) {
      if (!pages.isArray()) refuse(input.descriptionFile, input.field + ".pages", "expected a list of Image names");
      table.pages.clear();
      for (Json::ArrayIndex i = 0; i < pages.size(); ++i) {
        if (!pages[i].isString() || pages[i].asString().empty())
          refuse(input.descriptionFile, input.field + ".pages[" + std::to_string(i) + "]", "expected an Image name");
        table.pages.push_back(pages[i].asString());
      }
    }
    if (table.pages.size() > 255) refuse(input.descriptionFile, input.field, "more than 255 pages");
    for (const auto& glyph : table.glyphs)
      if (glyph.page >= table.pages.size())
        refuse(input.descriptionFile, input.field, "glyph " + std::to_string(glyph.codePoint) + " is on page " +
                                                       std::to_string(glyph.page) + ", which the font lacks");
    data = qv::writeBitmapFontTable(table);
  } else {
    if (input.entry.isMember("pages")) refuse(input.descriptionFile, input.field + ".pages", "only bitmap fonts have pages");
    data = source;
  }
  const std::string keyString = qv::fontKeyString(kindKeyInput(input.kindFolder, name), type);
  out.push_back(PackedFile{fileKeyOf(keyString), compressedFile(input, data, qv::fontBlockMask, qv::fontBlockShift),
                           sourceName});
}

}  // namespace qvpack
