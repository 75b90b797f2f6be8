#include <gtest/gtest.h>

#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"
#include "support/pack_run.h"
#include "text/font_kind.h"
#include "text/font_test_support.h"

namespace {

const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
  "kinds": {"Font": {"folder": "fonts", "resources": )";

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

struct Loaded {
  qv::Resource* record;
  qv::Font* font() { return static_cast<qv::Font*>(record->loadedData); }
};

// Packs `resources` (the kinds.Font.resources list) into a game; the archive is mounted.
class FontPackThreaded : public ::testing::Test {
 protected:
  qvtest::PackResult pack(const std::string& resources) {
    qvtest::writeFile(folder.path() / "src/game.json", std::string(gameHead) + resources + "}}}");
    qvtest::writeFile(folder.path() / "src/pixel.fnt", pixelFnt);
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
  ASSERT_EQ(bitmap->fontPages.size(), 1u);
  EXPECT_EQ(bitmap->fontPages[0]->canonicalName, qv::findOrCreateResource("Image", "pixel_0.png{\"alphaMap\":true}")->canonicalName);
  // Without the setting the name keys another file, which does not exist.
  EXPECT_EQ(qv::findOrCreateResource("Font", "Pixel")->loadedData, nullptr);
}

TEST_F(FontPackThreaded, BadFontEntriesAreRefusedWithTheirField) {
  struct Case {
    std::string resources, message;
  } cases[] = {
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

}  // namespace
