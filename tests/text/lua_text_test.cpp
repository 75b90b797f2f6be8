#include <gtest/gtest.h>

#include "io/binary_coding.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_key.h"
#include "script/lua_test_state.h"
#include "text/font_kind.h"
#include "text/font_test_support.h"
#include "text/lua_text.h"

namespace {

std::string fontFile(const std::string& contents) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  EXPECT_TRUE(qv::writeCompressedBlock(out, contents, qv::fontBlockMask, qv::fontBlockShift, false));
  return writer->text();
}

// Text objects over Font resources loaded from a folder by the loader threads; the test
// thread plays the game thread.
class TextObjectsThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
    qv::registerFontKind();
    qv::startResourceLoaders(2);
    const std::string dejaVu = fontFile(qvtest::readFile(qvtest::dejaVuSansPath));
    addFont("Sans", "", dejaVu);
    addFont("Sans2", "", dejaVu);
    qv::BitmapFontTable table;
    table.nativeSize = 10;
    table.lineHeight = 12;
    table.base = 9;
    table.glyphs = {{'A', 0, 0, 8, 8, 0, 0, 10, 0}, {' ', 0, 0, 0, 0, 0, 0, 5, 0}};
    addFont("Glyphs{\"type\":\"bitmap\"}", "bitmap", fontFile(qv::writeBitmapFontTable(table)));
    lua.run("");  // the state exists; now its API
    setUpApi();
    ASSERT_TRUE(qvtest::settleResources());
  }
  void TearDown() override {
    lua_settop(lua.L, 0);
    lua_gc(lua.L, LUA_GCCOLLECT);  // the Texts release their fonts before the loaders stop
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }
  void addFont(const std::string& name, const std::string& type, const std::string& file) {
    Json::Value settings;
    std::string base = qv::splitResourceName(name, settings);
    qvtest::writeFile(folder.path() / qv::hashResourceKey(qv::fontKeyString(name.substr(0, name.find('{')), type)),
                      file);
    qv::Resource* record = qv::findOrCreateResource("Font", name);
    qv::pushResourceHandle(lua.L, record);
    std::string global = name.substr(0, name.find('{'));
    lua_setglobal(lua.L, global.c_str());
  }
  void setUpApi() {
    qv::registerResourceGlobals(lua.L);
    qv::registerTextApi(lua.L);
  }
  std::string str(const std::string& expression) {
    lua_settop(lua.L, 0);
    std::string code = "return " + expression;
    if (luaL_dostring(lua.L, code.c_str()) != LUA_OK) return "error: " + std::string(lua_tostring(lua.L, -1));
    size_t length = 0;
    const char* text = lua_tolstring(lua.L, -1, &length);
    std::string out = text ? std::string(text, length) : "(not a string)";
    lua_settop(lua.L, 0);
    return out;
  }

  qvtest::TempFolder folder;
  qvtest::LuaTestState lua;
};

TEST_F(TextObjectsThreaded, StringsAreRepairedAndPropertiesKeepTheirRules) {
  EXPECT_EQ(str("makeText(Sans, 'a\\xFFb').str"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(str("makeText(Sans, 12).str"), "12");
  EXPECT_EQ(str("makeText(Sans).str"), "");
  ASSERT_EQ(lua.run("t = makeText(Sans, 'x', {size = 20, angle = 0.5, mipmap = 1, extra = 'kept'})"), "");
  EXPECT_EQ(lua.number("t.size"), 20);
  EXPECT_EQ(lua.number("t.angle"), 0.5);
  EXPECT_EQ(str("tostring(t.mipmap) .. t.extra"), "truekept");
  ASSERT_EQ(lua.run("t.str = 'ab\\xE2\\x82'; t.offset = {100000, -100000}"), "");
  EXPECT_EQ(str("t.str"), "ab\xEF\xBF\xBD");
  EXPECT_EQ(lua.number("t.offset.x"), 65535);
  EXPECT_EQ(lua.number("t.offset.y"), -65535);
  ASSERT_EQ(lua.run("t.offset = {y = 7}"), "");
  EXPECT_EQ(lua.number("t.offset.x * 1000 + t.offset.y"), 7);
  ASSERT_EQ(lua.run("t.offset = 5"), "");
  EXPECT_EQ(lua.number("math.abs(t.offset.x) + math.abs(t.offset.y)"), 0);
  EXPECT_EQ(lua.number("t.spacing"), 1.5);
}

TEST_F(TextObjectsThreaded, MeasuredSidesFollowTheFontAndASizeGivenAgainAfterAFontChange) {
  ASSERT_EQ(lua.run("t = makeText(Sans, 'Hello')"), "");
  const double at12 = lua.number("t.width");
  EXPECT_GT(at12, 20);
  EXPECT_LT(lua.number("t.bottom"), 1);
  ASSERT_EQ(lua.run("t.size = 24"), "");
  const double at24 = lua.number("t.width");
  EXPECT_NEAR(at24, 2 * at12, 3);
  // Another font forgets the given size: the text is 12 points again until a size is
  // assigned, and assigning the very number it held lays it out at that size.
  ASSERT_EQ(lua.run("t.font = Sans2"), "");
  EXPECT_EQ(lua.number("t.width"), at12);
  ASSERT_EQ(lua.run("t.size = 24"), "");
  EXPECT_EQ(lua.number("t.width"), at24);
  // The font property reads back as the resource it is.
  ASSERT_EQ(lua.run("same = makeText(t.font, 'Hello')"), "");
  EXPECT_EQ(lua.number("same.width"), at12);
  // An outline text's sides are those of its glyphs' pixels: spaces have none, so a text
  // of spaces keeps the starting 1 x 1 (wrapping measures by the pen's advance instead).
  EXPECT_EQ(lua.number("makeText(Sans, '   ').width * 100 + makeText(Sans, '   ').height"), 101);
}

TEST_F(TextObjectsThreaded, WrapBreaksAtTheLastBlankBeforeAWordThatDoesNotFit) {
  auto wrapped = [&](const std::string& font, const std::string& text, const std::string& width) {
    return str("(function() local t = makeText(" + font + ", '" + text + "') t:Wrap(" + width + ") return t.str end)()");
  };
  ASSERT_EQ(lua.run("function widthOf(s) local t = makeText(Sans, s) return t.width end"), "");
  EXPECT_EQ(wrapped("Sans", "Hello world", "5"), "Hello\nworld");  // narrower than the first word
  EXPECT_EQ(wrapped("Sans", "a b", "1000"), "a b");
  EXPECT_EQ(wrapped("Sans", "a  b", "12"), "a \nb");  // only the last blank becomes the break
  EXPECT_EQ(wrapped("Sans", "Hello", "1"), "Hello");  // a word wider than the width stays
  // A newline in the text gives the next word the whole width again.
  const std::string room = std::to_string(int(lua.number("widthOf('aaa aaa') + 1")));
  EXPECT_EQ(wrapped("Sans", "aaa aaa\\naaa aaa", room), "aaa aaa\naaa aaa");
  EXPECT_EQ(wrapped("Sans", "aaa aaa aaa aaa", room), "aaa aaa\naaa aaa");
  EXPECT_EQ(wrapped("Sans", "aaa\\naaa aaa", room), "aaa\naaa aaa");  // the first line not full
  // Bitmap texts wrap by their pen too: A advances 10 and a space 5, so "A A" is 25 wide.
  EXPECT_EQ(wrapped("Glyphs", "A A A", "25"), "A A\nA");
}

TEST_F(TextObjectsThreaded, OnlyTextHandlesAreTextsAndAFreedTextIsRefused) {
  EXPECT_EQ(lua.run("makeText('Sans', 'x')"), "test:1: makeText: received 'string' but expected 'Font' for argument 1");
  EXPECT_EQ(lua.run("drawText({V_ = Sans})"), "test:1: drawText: received 'Font' but expected 'Text' for argument 1");
  EXPECT_EQ(lua.run("bakeText({})"), "test:1: bakeText: received 'nil' but expected 'Text' for argument 1");
  EXPECT_EQ(lua.run("wrapText(5, 10)"), "test:1: wrapText: received 'nil' but expected 'Text' for argument 1");
  EXPECT_EQ(lua.run("t = makeText(Sans, 'x') t.size = 'big'"), "test:1: Text.size: received 'string' but expected 'number' for argument 2");
  EXPECT_EQ(lua.run("t.font = 5"), "test:1: Text.font: received 'number' but expected 'Font' for argument 2");
  ASSERT_EQ(lua.run("h = t.V_ t = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(lua.run("bakeText({V_ = h})"), "test:1: bakeText: invalid Text");
  EXPECT_EQ(lua.run("drawTextAt({V_ = h}, 1, 2)"), "test:1: drawTextAt: invalid Text");
}

}  // namespace
