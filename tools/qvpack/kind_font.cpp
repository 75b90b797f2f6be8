// The Font kind: a TrueType or OpenType file, or a bitmap font described by an AngelCode
// BMFont text file (.fnt) whose page images are Image resources of the game.
//
// Entries of kinds.Font.resources:
//   {"name": "Sans", "source": "fonts/DejaVuSans.ttf"}
//   {"name": "Pixel", "type": "bitmap", "source": "fonts/pixel.fnt", "pages": ["pixelPage.png"]}
// A bitmap font is opened by scripts as `Pixel{"type":"bitmap"}`. The engine loads page i
// as the Image resource "<name>{"alphaMap":true}", <name> being entry i of "pages"
// (default: the page files the .fnt names; "<Font name>/<page file>" when another font
// packed a page of that name from another file). Each page is packed here from the file
// the .fnt names, beside the .fnt, unless an Image entry of exactly that name was packed.
// BMFont counts glyph rows from the top of the page, the engine from its bottom row, so
// each glyph's y becomes the page height (common scaleH) less its y.
//
// The engine fails a font it cannot load without a word, so every font is opened here as
// the engine will open it and refused, with the reason, when that fails.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "kind_fields.h"
#include "pack_error.h"
#include "text/font_bitmap.h"
#include "io/binary_stream.h"
#include "io/stream.h"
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
    refuseOtherForms(source);
    qv::BitmapFontTable table;
    bool common = false;
    std::istringstream lines(source);
    std::string text;
    long scaleH = -1;
    std::map<long, std::string> pages;
    for (int number = 1; std::getline(lines, text); ++number) {
      const FntLine line = parseFntLine(text);
      if (line.tag == "info") {
        table.nativeSize = uint16_t(std::labs(this->number(line, "size", number, -65535, 65535)));
      } else if (line.tag == "common") {
        common = true;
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
    if (!common) refuse(input_.descriptionFile, sourceName_, "no common line: not a BMFont text file");
    if (pages.empty()) refuse(input_.descriptionFile, sourceName_, "no page line: a bitmap font draws from its pages");
    if (table.glyphs.empty()) refuse(input_.descriptionFile, sourceName_, "no char line: a font without glyphs draws nothing");
    long expected = 0;
    for (const auto& [id, file] : pages) {
      if (id != expected++)
        refuse(input_.descriptionFile, sourceName_, "page ids must run 0, 1, 2, ... (page " + std::to_string(id) + ")");
      table.pages.push_back(file);
    }
    return table;
  }

 private:
  // BMFont also writes its descriptor as XML and in a binary form; only the text form
  // is read, and the others would read as a font of nothing.
  void refuseOtherForms(const std::string& source) const {
    const char* how = " (choose the text format for the font descriptor in BMFont's export options)";
    if (source.compare(0, 3, "BMF") == 0)
      refuse(input_.descriptionFile, sourceName_, "a binary BMFont file: qvpack reads BMFont's text format only" + std::string(how));
    const size_t first = source.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first != std::string::npos && source[first] == '<')
      refuse(input_.descriptionFile, sourceName_, "a BMFont XML file: qvpack reads BMFont's text format only" + std::string(how));
  }

  const KindInput& input_;
  std::string sourceName_;
};

// FreeType's own text for an error code.
const char* freeTypeErrorText(FT_Error code) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (code) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return "unknown error";
}

// The engine makes the face of an outline font from the whole file, face 0.
void checkOutlineFont(const KindInput& input, const std::string& sourceName, const std::string& bytes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) refuse(input.descriptionFile, input.field, "FreeType does not start");
  FT_Face face = nullptr;
  const FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                            FT_Long(bytes.size()), 0, &face);
  const bool scalable = face != nullptr && FT_IS_SCALABLE(face);
  const bool colour = face != nullptr && FT_HAS_COLOR(face);
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (error != 0)
    refuse(input.descriptionFile, input.field + ".source",
           sourceName + " is not a font FreeType can open (" + freeTypeErrorText(error) + ")");
  // The engine draws a text at any size from the font's outlines: a face of bitmaps alone
  // (.otb, .pcf, .bdf, colour emoji) stacks its glyphs at the origin or draws nothing.
  if (!scalable && colour)
    refuse(input.descriptionFile, input.field + ".source",
           sourceName + " has colour bitmaps only (a colour emoji font), no outlines: the engine does not draw colour "
                        "glyphs; for a pixel font make a bitmap font the engine reads (an AngelCode BMFont text .fnt "
                        "file with its page images) and pack that with \"type\": \"bitmap\", or take an outline font "
                        "(.ttf, .otf)");
  if (!scalable)
    refuse(input.descriptionFile, input.field + ".source",
           sourceName + " has bitmaps only, no outlines, so the engine cannot draw it at a size: make it a "
                        "bitmap font the engine reads (an AngelCode BMFont text .fnt file with its page images) "
                        "and pack that with \"type\": \"bitmap\", or take an outline font (.ttf, .otf)");
}

// The table as the engine's loader reads it back.
void checkBitmapTable(const KindInput& input, const std::string& sourceName, const std::string& table) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[table.size() + 1]);
  std::copy(table.begin(), table.end(), bytes.get());
  qv::BinaryStream in(qv::openMemoryStream(bytes.release(), table.size(), true));
  std::unique_ptr<qv::BitmapFont> font(qv::readBitmapFont(in, nullptr));
  if (!font) refuse(input.descriptionFile, input.field + ".source", "the engine cannot read the font made of " + sourceName);
}

// A page file as one path whichever way the .fnt files reach it.
std::filesystem::path samePath(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
  return error ? file.lexically_normal() : resolved;
}

// The page Images the engine will look up, as the table names them. BMFont names a page
// after its .fnt, so two sizes of one font in two folders both name "pixel_0.png": a
// page whose name another font's page of another file took already is named
// "<font name>/<page file>" instead, so that each font draws its own. Names the entry
// gives ("pages") are the developer's: such a clash is refused.
void namePages(const KindInput& input, const std::string& fontName, const std::string& sourceName,
               bool namesGiven, std::vector<std::string>& pageNames, const std::vector<std::string>& pageFiles) {
  const std::filesystem::path fntFolder = (input.gameFolder / sourceName).parent_path();
  for (size_t i = 0; i < pageNames.size(); ++i) {
    const std::string field = input.field + ".pages[" + std::to_string(i) + "]";
    if (pageNames[i].find('{') != std::string::npos)
      refuse(input.descriptionFile, field, "give the plain Image name: the font adds " + std::string(qv::fontPageSetting));
    if (i >= pageFiles.size()) continue;  // an Image entry must bring it
    const FontPage own{samePath(fntFolder / pageFiles[i]), sourceName};
    auto taken = input.context->fontPages.find(imageFileKey(*input.context, pageNames[i] + qv::fontPageSetting));
    if (taken == input.context->fontPages.end() || taken->second.file == own.file) continue;
    if (namesGiven)
      refuse(input.descriptionFile, field,
             "the page Image " + pageNames[i] + " is also a page of " + taken->second.fnt + ", made of " +
                 taken->second.file.string() + ", while " + sourceName + "'s is " + own.file.string() +
                 ": give this font's page another name");
    pageNames[i] = fontName + "/" + pageFiles[i];
  }
}

// Packs the page Images the engine will look up, unless Image entries packed them.
void packPages(const KindInput& input, const std::string& sourceName, const std::vector<std::string>& pageNames,
               const std::vector<std::string>& pageFiles, std::vector<PackedFile>& out) {
  const std::filesystem::path fntFolder = (input.gameFolder / sourceName).parent_path();
  std::set<uint64_t> packed;
  for (size_t i = 0; i < pageNames.size(); ++i) {
    const std::string field = input.field + ".pages[" + std::to_string(i) + "]";
    const std::string imageName = pageNames[i] + qv::fontPageSetting;
    const uint64_t key = imageFileKey(*input.context, imageName);
    if (input.context->packedKeys.count(key) || !packed.insert(key).second) continue;
    if (i >= pageFiles.size())
      refuse(input.descriptionFile, field,
             "no Image entry named " + imageName + ", and " + sourceName + " names no page " + std::to_string(i));
    const std::filesystem::path file = fntFolder / pageFiles[i];
    out.push_back(packImageFile(input, input.field, imageName, file, Json::Value()));
    input.context->fontPages[key] = FontPage{samePath(file), sourceName};
  }
}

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
  std::string source = readSourceFile(input, input.field + ".source", sourceName);

  std::string data;
  if (type == "bitmap") {
    // A byte-order mark (editors on Windows start UTF-8 text with one) is not part of the
    // first line.
    if (source.starts_with("\xEF\xBB\xBF")) source.erase(0, 3);
    qv::BitmapFontTable table = FntReader(input, sourceName).read(source);
    const std::vector<std::string> pageFiles = table.pages;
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
    namePages(input, name, sourceName, !pages.isNull(), table.pages, pageFiles);
    data = qv::writeBitmapFontTable(table);
    checkBitmapTable(input, sourceName, data);
    packPages(input, sourceName, table.pages, pageFiles, out);
  } else {
    if (input.entry.isMember("pages")) refuse(input.descriptionFile, input.field + ".pages", "only bitmap fonts have pages");
    checkOutlineFont(input, sourceName, source);
    data = source;
  }
  const std::string keyString = qv::fontKeyString(kindKeyInput(input.kindFolder, name), type);
  out.push_back(PackedFile{fileKeyOf(keyString), compressedFile(input, data, qv::fontBlockMask, qv::fontBlockShift),
                           sourceName});
}

}  // namespace qvpack
