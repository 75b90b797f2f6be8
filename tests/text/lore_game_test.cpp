// A game packed by qvpack reads its dialogue in the running engine: the Lore found under
// the key of the game's languages (also of a game that lists none), lines in the language
// chosen, a chunk's value in a line, the reader's statements run by Next, and a failing
// chunk's warning naming its .lore line.
#include <gtest/gtest.h>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

TEST(LoreGame, APackedGameReadsItsDialogueInTheChosenLanguage) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Talk";
  game.languages = R"(["en", "fr"])";
  game.otherKinds = R"("Lore": {"folder": "lore", "names": {"intro": "intro"},
                               "resources": [{"name": "intro", "source": "intro.lore"}]})";
  game.sources = {{"intro.lore", "do greeted = false\n"
                                 "label start\n"
                                 "speaker Hero\n"
                                 "  fr: Héros\n"
                                 "say Hello, {name}!\n"
                                 "  fr: Bonjour, {name} !\n"
                                 "if not greeted\n"
                                 "  do greeted = true\n"
                                 "  goto start\n"
                                 "endif\n"
                                 "say Bye.\n"
                                 "  fr: Salut.\n"}};
  game.scripts = {{"main",
                   "local function dump(r)\n"
                   "  local out = {}\n"
                   "  while r:Next() do out[#out + 1] = (r.speaker or '-') .. ':' .. r.text end\n"
                   "  return table.concat(out, '|')\n"
                   "end\n"
                   "function Self:Update()\n"
                   "  if not self.lore then self.lore = openResource('Lore', 'intro') return end\n"
                   "  if not areResourcesReady() then return end\n"
                   "  warn('en ' .. dump(readLore(self.lore, nil, {name = 'Ana'})))\n"
                   "  setLanguage('fr')\n"
                   "  warn('fr ' .. dump(readLore(self.lore, 'start', {name = 'Ana'})))\n"
                   "  warn('languages ' .. table.concat(getLanguages(), ',') .. ' ' .. currentLanguage())\n"
                   "  endGame()\n"
                   "end\n"}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.contains("en Hero:Hello, Ana!|Hero:Hello, Ana!|-:Bye.")) << result.output;
  EXPECT_TRUE(result.contains("fr Héros:Bonjour, Ana !|Héros:Bonjour, Ana !|-:Salut.")) << result.output;
  EXPECT_TRUE(result.contains("languages en,fr fr")) << result.output;
  EXPECT_FALSE(result.contains("left open")) << result.output;
}

// A game that lists no languages has the one "Base" (the setup reader's list, which qvpack
// keys its Lore files by): its dialogue is found, and a chunk that fails names its line.
TEST(LoreGame, AGameWithoutLanguagesFindsItsDialogue) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Quiet";
  game.otherKinds = R"("Lore": {"folder": "lore", "names": {"intro": "intro"},
                               "resources": [{"name": "intro", "source": "lore/intro.lore"}]})";
  game.sources = {{"lore/intro.lore", "label start\nsay Hello.\nsay {nothing.field}\n"}};
  game.scripts = {{"main",
                   "function Self:Update()\n"
                   "  if not self.lore then self.lore = openResource('Lore', 'intro') return end\n"
                   "  if not areResourcesReady() then return end\n"
                   "  local r, out = readLore(self.lore), {}\n"
                   "  while r:Next() do out[#out + 1] = r.text end\n"
                   "  warn('read ' .. table.concat(out, '|') .. ' in ' .. currentLanguage())\n"
                   "  endGame()\n"
                   "end\n"}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.contains("read Hello.|[error] in Base")) << result.output;
  EXPECT_TRUE(result.contains("lore/intro.lore:3:1: attempt to index a nil value (global 'nothing')")) << result.output;
}

}  // namespace
