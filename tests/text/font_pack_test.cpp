#include <gtest/gtest.h>

#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "support/engine_run.h"
#include "support/log_capture.h"
#include "support/pack_run.h"
#include "support/png_file.h"
#include "graphics/image_kind.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "text/font_kind.h"
#include "text/font_test_support.h"
#include "text/sfnt_fixture.h"

namespace {
namespace fs = std::filesystem;

const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
  "kinds": {"Script": {"resources": [{"name": "s", "external": true}]}, "Font": {"folder": "fonts", "resources": )";

// An AngelCode BMFont text file: two glyphs on one 64-pixel-high page and one pair.
const char* pixelFnt = R"(info face="Pixel" size=-12 bold=0
common lineHeight=14 base=11 scaleW=64 scaleH=64 pages=1 packed=0
page id=0 file="pixel_0.png"
chars count=2
char id=65   x=0  y=0  width=7  height=9  xoffset=0  yoffset=2  xadvance=8  page=0  chnl=15
char id=86   x=8  y=10 width=7  height=9  xoffset=1  yoffset=2  xadvance=8  page=0  chnl=15
kernings count=1
kerning first=65  second=86  amount=-1
)";

// A face of bitmaps alone, as .otb, .pcf and colour emoji files are: one 8 x 8 glyph.
const char* tinyBdf = R"(STARTFONT 2.1
FONT -test-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 2
FONT_ASCENT 8
FONT_DESCENT 0
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
FF
81
81
FF
81
81
81
81
ENDCHAR
ENDFONT
)";
// The X server's fixed font (package xfonts-base, which the install script brings).
const char* xMiscFont = "/usr/share/fonts/X11/misc/9x15.pcf.gz";

// Packs `resources` (the kinds.Font.resources list) into a game; the archive is mounted.
class FontPackThreaded : public ::testing::Test {
 protected:
  qvtest::PackResult pack(const std::string& resources) {
    qvtest::writeFile(folder.path() / "src/game.json", std::string(gameHead) + resources + "}}}");
    qvtest::writeFile(folder.path() / "src/pixel.fnt", pixelFnt);
    qvtest::writePng(folder.path() / "src/pixel_0.png", 64, 64, std::vector<uint8_t>(64 * 64 * 4, 255));
    return qvtest::runPack({"game", (folder.path() / "src").string(), (folder.path() / "out").string()});
  }
  void load(const std::vector<std::string>& names) {
    ASSERT_TRUE(qv::mountGameSource((folder.path() / "out/arch.qva").string()));
    qv::registerFontKind();
    qv::setResourceKindFolder("Font", "fonts/");
    qv::startResourceLoaders(2);
    for (const std::string& name : names) qv::takeResourceReference(qv::findOrCreateResource("Font", name));
    ASSERT_TRUE(qvtest::settleResources());
  }
  void TearDown() override {
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }
  qvtest::TempFolder folder;
};

TEST_F(FontPackThreaded, OutlineAndBmFontFontsPackAndLoad) {
  const std::string resources = std::string(R"([{"name": "Sans", "source": ")") + qvtest::dejaVuSansPath +
                                R"("}, {"name": "Pixel", "type": "bitmap", "source": "pixel.fnt"}])";
  const qvtest::PackResult packed = pack(resources);
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"Sans", "Pixel{\"type\":\"bitmap\"}", "Pixel"});

  qv::Resource* sans = qv::findOrCreateResource("Font", "Sans");
  ASSERT_NE(sans->loadedData, nullptr);
  qv::Text text;
  text.str = "AV";
  static_cast<qv::Font*>(sans->loadedData)->measure(text);
  EXPECT_GT(text.bounds.right, 10);

  qv::Resource* pixel = qv::findOrCreateResource("Font", "Pixel{\"type\":\"bitmap\"}");
  auto* bitmap = dynamic_cast<qv::BitmapFont*>(static_cast<qv::Font*>(pixel->loadedData));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->nativeSize, 12);  // BMFont's negative size: matched to cell height
  EXPECT_EQ(bitmap->lineHeight, 14);
  EXPECT_EQ(bitmap->base, 11);
  EXPECT_EQ(bitmap->glyphs.at('A').y, 64);  // rows counted from the page's bottom
  EXPECT_EQ(bitmap->glyphs.at('V').y, 54);
  EXPECT_EQ(bitmap->glyphs.at('V').kerning.at('A'), -1);
  // The page is packed under the key the engine looks its Image up by.
  ASSERT_EQ(bitmap->fontPages.size(), 1u);
  qv::Resource* page = bitmap->fontPages[0];
  EXPECT_EQ(page, qv::findOrCreateResource("Image", "pixel_0.png{\"alphaMap\":true}"));
  qv::Stream* pageFile = qv::openGameFile(qv::hashResourceKey(qv::imageFileName("pixel_0.png", page)));
  EXPECT_FALSE(qv::isNullStream(pageFile));
  qv::closeStream(pageFile);
  // Without the setting the name keys another file, which does not exist.
  EXPECT_EQ(qv::findOrCreateResource("Font", "Pixel")->loadedData, nullptr);
}

// The bytes of a packed file.
std::string packedFile(const std::string& key) {
  qv::Stream* file = qv::openGameFile(key);
  if (qv::isNullStream(file)) return {};
  std::string bytes(size_t(qv::streamLength(*file)), '\0');
  bytes.resize(size_t(file->read(bytes.data(), bytes.size())));
  qv::closeStream(file);
  return bytes;
}

// BMFont names a page after its .fnt, so two sizes of one font exported to two folders
// both name pixel_0.png; each font still draws from the page beside its own .fnt. A .fnt
// saved with a byte-order mark reads as the text it is.
TEST_F(FontPackThreaded, FontsWhosePagesShareAFileNameEachDrawTheirOwn) {
  const fs::path src = folder.path() / "src";
  qvtest::writeFile(src / "small/pixel.fnt", pixelFnt);
  qvtest::writeFile(src / "big/pixel.fnt", std::string("\xEF\xBB\xBF") + pixelFnt);
  qvtest::writePng(src / "small/pixel_0.png", 64, 64, std::vector<uint8_t>(64 * 64 * 4, 255));
  qvtest::writePng(src / "big/pixel_0.png", 64, 64, std::vector<uint8_t>(64 * 64 * 4, 128));
  const qvtest::PackResult packed = pack(R"([{"name": "Small", "type": "bitmap", "source": "small/pixel.fnt"},
                                            {"name": "Big", "type": "bitmap", "source": "big/pixel.fnt"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"Small{\"type\":\"bitmap\"}", "Big{\"type\":\"bitmap\"}"});

  std::vector<qv::Resource*> pages;
  for (const char* name : {"Small{\"type\":\"bitmap\"}", "Big{\"type\":\"bitmap\"}"}) {
    auto* font = dynamic_cast<qv::BitmapFont*>(static_cast<qv::Font*>(qv::findOrCreateResource("Font", name)->loadedData));
    ASSERT_NE(font, nullptr) << name;
    EXPECT_EQ(font->nativeSize, 12) << name;  // the info line, first, is read with the mark before it
    ASSERT_EQ(font->fontPages.size(), 1u) << name;
    pages.push_back(font->fontPages[0]);
  }
  // The first keeps the name its .fnt gives; the second's own page is named by its font.
  EXPECT_EQ(pages[0], qv::findOrCreateResource("Image", "pixel_0.png{\"alphaMap\":true}"));
  EXPECT_EQ(pages[1], qv::findOrCreateResource("Image", "Big/pixel_0.png{\"alphaMap\":true}"));
  std::vector<std::string> pictures;
  for (qv::Resource* page : pages) {
    pictures.push_back(packedFile(qv::hashResourceKey(qv::imageFileName(qv::resourceKeyInput(page->canonicalName, ""), page))));
    EXPECT_FALSE(pictures.back().empty()) << page->canonicalName;
  }
  EXPECT_NE(pictures[0], pictures[1]);  // two pictures, not the first one twice
}

TEST_F(FontPackThreaded, BadFontEntriesAreRefusedWithTheirField) {
  // What no font is, and BMFont's other two formats: the engine would fail each without a
  // word, so the packer refuses them and says why.
  const fs::path src = folder.path() / "src";
  const std::string dejaVu = qvtest::readFile(qvtest::dejaVuSansPath);
  qvtest::writeFile(src / "notes.ttf", "These are notes, not a font.\n");
  qvtest::writeFile(src / "cut.ttf", dejaVu.substr(0, 30000));
  qvtest::writeFile(src / "tiny.ttf", dejaVu.substr(0, 12));
  qvtest::writeFile(src / "xml.fnt", "<?xml version=\"1.0\"?>\n<font>\n  <info face=\"Pixel\" size=\"12\"/>\n</font>\n");
  qvtest::writeFile(src / "binary.fnt", std::string("BMF\x03\x01\x10\x00\x00\x00", 9));
  qvtest::writeFile(src / "info.fnt", "info face=\"Pixel\" size=12\n");
  qvtest::writeFile(src / "nochars.fnt", "info size=12\ncommon lineHeight=14 base=11 scaleH=64\npage id=0 file=\"pixel_0.png\"\n");
  qvtest::writeFile(src / "lost.fnt", std::string(pixelFnt).replace(std::string(pixelFnt).find("pixel_0"), 7, "gone_0"));
  qvtest::writeFile(src / "mono.bdf", tinyBdf);
  qvtest::writeFile(src / "emoji.ttf", qvtest::colourBitmapFont());
  struct Case {
    std::string resources, message;
  } cases[] = {
      {R"([{"name": "X", "source": "notes.ttf"}])", "kinds.Font.resources[0].source: notes.ttf is not a font FreeType can open ("},
      {R"([{"name": "X", "source": "cut.ttf"}])", "kinds.Font.resources[0].source: cut.ttf is not a font FreeType can open ("},
      {R"([{"name": "X", "source": "tiny.ttf"}])", "kinds.Font.resources[0].source: tiny.ttf is not a font FreeType can open ("},
      // Faces of bitmaps alone: one written here, and X's own font of xfonts-base.
      {R"([{"name": "X", "source": "mono.bdf"}])",
       "kinds.Font.resources[0].source: mono.bdf has bitmaps only, no outlines, so the engine cannot draw it at a size: "
       "make it a bitmap font the engine reads (an AngelCode BMFont text .fnt file"},
      // A colour bitmap face (as colour emoji fonts are) is said to be one.
      {R"([{"name": "X", "source": "emoji.ttf"}])",
       "kinds.Font.resources[0].source: emoji.ttf has colour bitmaps only (a colour emoji font), no outlines: the "
       "engine does not draw colour glyphs; for a pixel font make a bitmap font the engine reads (an AngelCode BMFont"},
      {std::string(R"([{"name": "X", "source": ")") + xMiscFont + "\"}]",
       std::string("kinds.Font.resources[0].source: ") + xMiscFont + " has bitmaps only, no outlines"},
      {R"([{"name": "X", "type": "bitmap", "source": "xml.fnt"}])", "xml.fnt: a BMFont XML file: qvpack reads BMFont's text format only"},
      {R"([{"name": "X", "type": "bitmap", "source": "binary.fnt"}])", "binary.fnt: a binary BMFont file: qvpack reads BMFont's text format only"},
      {R"([{"name": "X", "type": "bitmap", "source": "info.fnt"}])", "info.fnt: no common line: not a BMFont text file"},
      {R"([{"name": "X", "type": "bitmap", "source": "nochars.fnt"}])", "nochars.fnt: no char line"},
      // Each page is packed from the file the .fnt names, which must be there.
      {R"([{"name": "X", "type": "bitmap", "source": "lost.fnt"}])", "cannot read the PNG " + (src / "gone_0.png").string()},
      {R"([{"name": "X", "type": "bitmap", "source": "pixel.fnt", "pages": ["p.png", "q.png"]}])",
       "kinds.Font.resources[0].pages[1]: no Image entry named q.png{\"alphaMap\":true}, and pixel.fnt names no page 1"},
      {R"([{"name": "X", "type": "bitmap", "source": "pixel.fnt", "pages": ["p.png{\"yFlip\":true}"]}])",
       "kinds.Font.resources[0].pages[0]: give the plain Image name"},
      {R"([{"name": "X", "source": "none.ttf"}])", "kinds.Font.resources[0].source: cannot read none.ttf"},
      {R"([{"name": "X", "source": "pixel.fnt", "type": "vector"}])", "kinds.Font.resources[0].type: \"bitmap\" or absent"},
      {R"([{"name": "X{\"type\":\"bitmap\"}", "source": "pixel.fnt"}])", "kinds.Font.resources[0].name: give the plain name"},
      {R"([{"name": "X", "source": "pixel.fnt", "type": "bitmap", "pages": []}])", "glyph 65 is on page 0, which the font lacks"},
      {R"([{"name": "X", "source": "pixel.fnt", "size": 3}])", "kinds.Font.resources[0].size: unknown field"},
  };
  for (const Case& c : cases) {
    const qvtest::PackResult packed = pack(c.resources);
    EXPECT_EQ(packed.exitCode, 1);
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
  }
}

// A bitmap-only face in an archive packed otherwise (by hand here, as qvpack refuses
// it) fails to load with a warning that names the font, instead of drawing wrong; a
// colour one is said to be colour, whose glyphs the engine does not draw.
TEST(FontLoad, AFaceOfBitmapsAloneFailsWithAWarningThatNamesIt) {
  qvtest::TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes, warning;
  } cases[] = {
      {"Tiny", tinyBdf,
       "WARNING: The Font 'Tiny' has bitmaps only, no outlines, and cannot be drawn at a size: "
       "make it a bitmap font (a BMFont .fnt with its pages, opened with {\"type\":\"bitmap\"}).\n"},
      {"Emoji", qvtest::colourBitmapFont(),
       "WARNING: The Font 'Emoji' has colour bitmaps only (a colour emoji font), no outlines: colour glyphs are not "
       "drawn. A pixel font is drawn as a bitmap font (a BMFont .fnt with its pages, opened with "
       "{\"type\":\"bitmap\"}).\n"},
  };
  for (const Case& c : cases) {
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream out(writer);
    ASSERT_TRUE(qv::writeCompressedBlock(out, c.bytes, qv::fontBlockMask, qv::fontBlockShift, false));
    qvtest::writeFile(folder.path() / qv::hashResourceKey(qv::fontKeyString(c.name, "")), writer->text());
  }
  ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
  qv::registerFontKind();
  qv::startResourceLoaders(1);
  qvtest::LogCapture log;
  std::vector<qv::Resource*> fonts;
  for (const Case& c : cases) {
    fonts.push_back(qv::findOrCreateResource("Font", c.name));
    qv::takeResourceReference(fonts.back());
  }
  EXPECT_TRUE(qvtest::settleResources());
  for (size_t i = 0; i < fonts.size(); ++i) {
    EXPECT_EQ(fonts[i]->loadedData, nullptr) << cases[i].name;
    EXPECT_NE(log.text().find(cases[i].warning), std::string::npos) << log.text();
  }
  qv::stopResourceSystem();
  qv::unmountGameSources();
}

}  // namespace
