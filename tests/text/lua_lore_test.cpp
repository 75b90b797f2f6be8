// The language globals: the game's languages, the base one named "Base" when the setup
// names none, and the choice that new dialogue readers take.
#include "text/lua_lore.h"

#include <gtest/gtest.h>

#include "script/lua_test_state.h"
#include "text/languages.h"
#include "text/lore_languages.h"

namespace {

// Runs Lua snippets against the registered language functions and checks both what scripts see and
// the C++ index behind them. Each test gets its own Lua state, but the language list and the
// current index live outside it, so teardown resets both for the next test. A snippet that
// succeeds yields an empty string, a failing one its error text.
class LoreLanguages : public ::testing::Test {
 protected:
  void SetUp() override { qv::registerLoreApi(lua.L); }
  void TearDown() override {
    qv::setGameLanguages({});
    qv::currentLanguageIndex = 0;
  }
  qvtest::LuaTestState lua;
};

TEST_F(LoreLanguages, SetLanguageSelectsByNameAndTheBaseByItsAliases) {
  qv::setGameLanguages({"en", "fr", "de"});
  // Lua's list counts from 1 while currentLanguageIndex counts from 0: 'de' is l[3] here but index
  // 2 below.
  EXPECT_EQ(lua.run("local l = getLanguages() assert(#l == 3 and l[1] == 'en' and l[3] == 'de')"), "");
  EXPECT_EQ(lua.run("assert(currentLanguage() == 'en')"), "");
  struct Case {
    const char* call;
    int index;
  };
  // Every call expected to give 0 follows one that left 1 or 2, so a call that did nothing would
  // fail.
  const Case cases[] = {{"setLanguage('de')", 2},  {"setLanguage('Base')", 0}, {"setLanguage('fr')", 1},
                        {"setLanguage('')", 0},    {"setLanguage('de')", 2},   {"setLanguage(nil)", 0},
                        {"setLanguage('fr')", 1},  {"setLanguage({})", 0},     {"setLanguage('fr')", 1},
                        {"setLanguage()", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(lua.run(c.call), "") << c.call;
    EXPECT_EQ(qv::currentLanguageIndex, c.index) << c.call;
  }
  // Leaves index 1 selected, which the refused calls below must preserve.
  EXPECT_EQ(lua.run("setLanguage('fr') assert(currentLanguage() == 'fr')"), "");
  EXPECT_EQ(lua.run("setLanguage('FR')"), "test:1: setLanguage: Invalid language FR");
  EXPECT_EQ(lua.run("setLanguage(12)"), "test:1: setLanguage: Invalid language 12");
  EXPECT_EQ(qv::currentLanguageIndex, 1);  // a refused name changes nothing
}

TEST_F(LoreLanguages, AGameWithoutLanguagesHasTheBaseOne) {
  EXPECT_EQ(lua.run("local l = getLanguages() assert(#l == 1 and l[1] == 'Base')"), "");
  EXPECT_EQ(lua.run("assert(currentLanguage() == 'Base')"), "");
  EXPECT_EQ(lua.run("setLanguage('Base')"), "");
  EXPECT_EQ(lua.run("setLanguage('en')"), "test:1: setLanguage: Invalid language en");
  // An unnamed base language in a list is "Base" too.
  qv::setGameLanguages({"", "de"});
  EXPECT_EQ(lua.run("local l = getLanguages() assert(l[1] == 'Base' and l[2] == 'de')"), "");
}

}  // namespace
