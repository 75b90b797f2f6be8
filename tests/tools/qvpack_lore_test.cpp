// qvpack's Lore kind: a readable dialogue source compiled into a Lore file that the
// engine's kind finds under its own key and its readers read line by line, per language.
#include <gtest/gtest.h>

#include <string>

#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "support/engine_run.h"
#include "support/log_capture.h"
#include "support/pack_run.h"
#include "text/languages.h"
#include "text/lore_file.h"
#include "text/lore_lua.h"

namespace {

const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
  "languages": ["en", "fr", "de"],
  "kinds": {"Script": {"resources": [{"name": "s", "external": true}]},
    "Image": {"resources": [{"name": "hero.png", "external": true}, {"name": "world.png", "external": true}]},
    "Audio": {"resources": [{"name": "hello", "external": true}, {"name": "bonjour", "external": true}]},
    "Lore": {"folder": "lore", "resources": [{"name": "intro", "source": "intro.lore"}]}}})";

// Every instruction of the source format at least once; the comments say what a reader
// sees.
const char* introSource = R"(# The greeting.
group faces Image
  item hero hero.png
  file map world.png
do count = 0
label start
speaker Hero
  fr: Héros
voice hello
  fr: bonjour
say Hello, {name}!
  fr: Bonjour, {name} !
do count = count + 1
if count == 1
  goto start
elseif count == 2
  speaker {title .. ' Hero'}
  say {{braces}} and {count}
else
  say never
endif
say Bye.
  de: Tschüss.
stop
label other
say Other.
)";

class QvpackLoreThreaded : public ::testing::Test, protected qvtest::LoreLua {
 protected:
  qvtest::PackResult pack(const std::string& source) {
    qvtest::writeFile(folder.path() / "src/game.json", gameHead);
    qvtest::writeFile(folder.path() / "src/intro.lore", source);
    return qvtest::runPack({"game", (folder.path() / "src").string(), (folder.path() / "out").string()});
  }
  void TearDown() override {
    close();
    qv::stopResourceSystem();
    qv::unmountGameSources();
    qv::setGameLanguages({});
  }

  qvtest::LogCapture log;
  qvtest::TempFolder folder;
};

TEST_F(QvpackLoreThreaded, APackedSourceReadsLineByLineInEachLanguage) {
  const qvtest::PackResult packed = pack(introSource);
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  // qvpack's key and the engine's agree, for the language list the game's setup gives:
  // none, or an unnamed first one, is "Base".
  struct KeyCase {
    std::vector<std::string> languages, setupList;
  } keyCases[] = {{{"en", "fr", "de"}, {"en", "fr", "de"}}, {{}, {"Base"}}, {{"", "de"}, {"Base", "de"}}};
  for (const KeyCase& c : keyCases) {
    std::vector<std::string> args = {"key", "Lore", "lore/intro"};
    args.insert(args.end(), c.languages.begin(), c.languages.end());
    qv::setGameLanguages(c.setupList);
    EXPECT_EQ(qvtest::runPack(args).output, qv::hashResourceKey(qv::loreFileName("lore/intro", nullptr)) + "\n")
        << c.setupList.front();
  }
  qv::setGameLanguages({"en", "fr", "de"});

  ASSERT_TRUE(qv::mountGameSource((folder.path() / "out/arch.qva").string()));
  qv::registerLoreKind();
  qv::setResourceKindFolder("Lore", "lore/");
  qv::startResourceLoaders(2);
  open();
  ASSERT_EQ(openLore("intro"), "");
  ASSERT_TRUE(qvtest::settleResources());

  EXPECT_EQ(eval("readLore(intro).count"), "0");  // the prologue ran
  const char* read = "dump(readLore(intro, nil, {name = 'Ana', title = 'Sir'}))";
  EXPECT_EQ(eval(read), "Hero:Hello, Ana!+v|Hero:Hello, Ana!+v|Sir Hero:{braces} and 2|-:Bye.");
  EXPECT_EQ(run("setLanguage('fr')"), "");
  EXPECT_EQ(eval(read), "Héros:Bonjour, Ana !+v|Héros:Bonjour, Ana !+v|Sir Hero:{braces} and 2|-:Bye.");
  EXPECT_EQ(run("local r = readLore(intro, nil, {name = 'A'}) r:Next() voice = r.voiceover"), "");
  EXPECT_EQ(globalHandle("voice"), qv::findOrCreateResource("Audio", "bonjour{\"stream\":true}"));
  EXPECT_EQ(run("setLanguage('de')"), "");
  EXPECT_EQ(eval(read), "Hero:Hello, Ana!+v|Hero:Hello, Ana!+v|Sir Hero:{braces} and 2|-:Tschüss.");
  EXPECT_EQ(eval("dump(readLore(intro, 'other'))"), "-:Other.");
  EXPECT_EQ(eval("isFile(readLore(intro).faces.map) and not isFile(readLore(intro).faces.hero)"), "true");
  EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << log.text();
}

TEST_F(QvpackLoreThreaded, BadSourcesAreRefusedWithTheirLine) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"say {name", "intro.lore line 1: a { without its }"},
      {"label a\nif x\nsay a\n", "intro.lore line 2: an if without its endif"},
      {"label a\nif a\nelse\nelse\nendif", "intro.lore line 4: an else or elseif after the else of its if"},
      {"goto nowhere", "intro.lore line 1: no label 'nowhere'"},
      {"label a\n\nlabel a", "intro.lore line 3: a second label 'a'"},
      {"do x = = 1", "intro.lore line 1: Lua: :1: unexpected symbol near '='"},
      {"fr: Bonjour", "intro.lore line 1: a translation follows a say, speaker or voice line"},
      {"label a\nsay a\nen: b", "intro.lore line 3: the en text is the line itself"},
      {"label a\nsay a\nfr: b\nde: c\nfr: d", "intro.lore line 5: a second fr text"},
      // Readers start at a label: a line before the first would be dropped with every
      // statement after it, and a Lore without labels would say nothing at all.
      {"do a = 1\nsay x\ndo b = 2\nlabel start\nsay a={a} b={b}", "intro.lore line 2: a say before the first label"},
      {"# no dialogue yet\n\ndo a = 1\nsay x\n", "intro.lore line 4: a say before the first label"},
      {"# no dialogue yet\ngroup g Image\ndo a = 1\n", "intro.lore line 2: no label"},
      {"", "intro.lore: no label"},
      {"item a b.png", "intro.lore line 1: an item before its group"},
      {"group g Sprite", "intro.lore line 1: unknown kind 'Sprite'"},
      {"speaker Sir {x}", "intro.lore line 1: a speaker is plain text or one {expression}"},
      {"jump a", "intro.lore line 1: unknown instruction 'jump'"},
  };
  for (const Case& c : cases) {
    const qvtest::PackResult packed = pack(c.source);
    EXPECT_EQ(packed.exitCode, 1) << c.source;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << c.source << "\n" << packed.output;
  }
}

// Editors on Windows save UTF-8 with a byte-order mark before the first line.
TEST_F(QvpackLoreThreaded, ASourceWithAByteOrderMarkPacksAsWithout) {
  ASSERT_EQ(pack(introSource).exitCode, 0);
  const std::string plain = qvtest::readFile(folder.path() / "out/arch.qva");
  const qvtest::PackResult marked = pack(std::string("\xEF\xBB\xBF") + introSource);
  ASSERT_EQ(marked.exitCode, 0) << marked.output;
  EXPECT_EQ(qvtest::readFile(folder.path() / "out/arch.qva"), plain);
}

// A piece of Lua that fails in the running game is a warning that names the .lore file
// and its line, while the line itself says "[error]" and the dialogue goes on.
TEST_F(QvpackLoreThreaded, AChunkWarningNamesTheLoreFileAndLine) {
  const qvtest::PackResult packed =
      pack("label start\n# the next lines fail\nsay Value {missing.field}.\ndo count = count + 1\nsay Still here.\n");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  qv::setGameLanguages({"en", "fr", "de"});
  ASSERT_TRUE(qv::mountGameSource((folder.path() / "out/arch.qva").string()));
  qv::registerLoreKind();
  qv::setResourceKindFolder("Lore", "lore/");
  qv::startResourceLoaders(2);
  open();
  ASSERT_EQ(openLore("intro"), "");
  ASSERT_TRUE(qvtest::settleResources());

  EXPECT_EQ(eval("dump(readLore(intro))"), "-:Value [error].|-:Still here.");
  EXPECT_NE(log.text().find("intro.lore:3:1: attempt to index a nil value (global 'missing')"), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("intro.lore:4:1: attempt to perform arithmetic on a nil value (global 'count')"),
            std::string::npos)
      << log.text();
}

}  // namespace
