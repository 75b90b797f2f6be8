// Dialogue readers over Lore files loaded by the real kind: lines per language, speakers,
// voice-over, labels and jumps, the embedded chunks and their errors, the reader table's
// rules, and streams that break the file's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/archive_writer.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "support/engine_run.h"
#include "support/log_capture.h"
#include "text/languages.h"
#include "text/lore_builder.h"
#include "text/lore_file.h"
#include "text/lore_lua.h"

namespace {

using qvtest::LoreBuilder;

class LoreReaderThreaded : public ::testing::Test, protected qvtest::LoreLua {
 protected:
  void SetUp() override {
    qv::setGameLanguages({"en", "fr"});
    qv::registerLoreKind();
    ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
    qv::startResourceLoaders(2);
    open();
  }
  void TearDown() override {
    close();
    qv::stopResourceSystem();
    qv::unmountGameSources();
    qv::setGameLanguages({});
  }

  // Lays the Lore's file in the game folder and opens it as the global `name`.
  void addLore(const std::string& name, const LoreBuilder& lore) {
    qvtest::writeFile(folder.path() / qv::hashResourceKey(qv::loreFileName(name, nullptr)), lore.file());
    openLoaded(name);
  }
  void openLoaded(const std::string& name) {
    ASSERT_EQ(openLore(name), "");
    ASSERT_TRUE(qvtest::settleResources());
  }

  qvtest::LogCapture log;
  qvtest::TempFolder folder;
};

// "start": Hero says Hello (voiced) and Again, then a jump to "end", where Later has no
// speaker. The fr row points at the same shape with its own strings.
LoreBuilder twoLanguageLore() {
  LoreBuilder lore;
  lore.labels = {"start", "end"};
  lore.voices = {"line1"};
  lore.groups = {{"faces", 2, {{"hero", "hero.png", false}, {"map", "world.png", true}}}};
  const int32_t prologue = lore.here();
  lore.end();
  auto language = [&lore](const char* hello, const char* again, const char* later) {
    std::vector<int32_t> row = {0, lore.here(), 0};
    lore.speaker("Hero").op(0).op(0).line(hello).line(again);
    lore.op(11);
    const size_t toEnd = lore.target();
    row[2] = lore.here();
    lore.land(toEnd);
    lore.line(later).end();
    return row;
  };
  lore.rows = {language("Hello", "Again", "Later"), language("Bonjour", "Encore", "Plus tard")};
  lore.rows[0][0] = lore.rows[1][0] = prologue;
  return lore;
}

TEST_F(LoreReaderThreaded, LinesFollowTheLanguageTheSpeakerAndTheLabels) {
  addLore("intro", twoLanguageLore());
  EXPECT_EQ(eval("dump(readLore(intro))"), "Hero:Hello+v|Hero:Again|-:Later");  // label 1 without a label
  EXPECT_EQ(eval("dump(readLore(intro, 'end'))"), "-:Later");
  EXPECT_EQ(eval("dump(readLore(intro, 'none'))"), "");
  EXPECT_EQ(eval("readLore(intro, 'none'):Next()"), "false");

  // A reader keeps the language it was made in; new ones take the current one.
  ASSERT_EQ(run("early = readLore(intro) setLanguage('fr')"), "");
  EXPECT_EQ(eval("dump(readLore(intro))"), "Hero:Bonjour+v|Hero:Encore|-:Plus tard");
  EXPECT_EQ(eval("dump(early)"), "Hero:Hello+v|Hero:Again|-:Later");
  ASSERT_EQ(run("setLanguage('en')"), "");

  // Jump and the reader's own jump move it; an ended reader stays ended until then.
  EXPECT_EQ(eval("(function() local r = readLore(intro) r:Next() r:Jump('end') return dump(r) end)()"), "-:Later");
  EXPECT_EQ(eval("(function() local r = readLore(intro, 'end') dump(r) r.jump('start') return dump(r) end)()"),
            "Hero:Hello+v|Hero:Again|-:Later");
  EXPECT_EQ(eval("(function() local r = readLore(intro) r:Next() r:Jump('none') return r.text end)()"), "nil");

  // The voice-over is a counted handle of the streamed clip.
  ASSERT_EQ(run("local r = readLore(intro) r:Next() voice = r.voiceover"), "");
  EXPECT_EQ(globalHandle("voice"), qv::findOrCreateResource("Audio", "line1{\"stream\":true}"));
}

// A label the Lore does not have ends the reader at once: the first time a Lore is asked
// for it, a warning names the script's line, the call, the Lore and the label.
TEST_F(LoreReaderThreaded, ALabelTheLoreDoesNotHaveIsNamedOnce) {
  addLore("intro", twoLanguageLore());
  log.clear();
  ASSERT_EQ(run("local r = readLore(intro, 'strat')\nreadLore(intro, 'strat')\nr:Jump('nowhere')\nr.jump('elsewhere')\n"
                "r:Jump('end') readLore(intro, 'start')"),
            "");
  const std::string text = log.text();
  auto count = [&text](const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("WARNING: "), 3u) << text;
  EXPECT_EQ(count("WARNING: test:1: readLore: the Lore 'intro' has no label 'strat'\n"), 1u) << text;
  EXPECT_EQ(count("WARNING: test:3: Jump: the Lore 'intro' has no label 'nowhere'\n"), 1u) << text;
  EXPECT_EQ(count("WARNING: test:4: jump: the Lore 'intro' has no label 'elsewhere'\n"), 1u) << text;
}

TEST_F(LoreReaderThreaded, TheReaderTableHoldsGroupsAndKeepsItsMethods) {
  addLore("intro", twoLanguageLore());
  ASSERT_EQ(run("r = readLore(intro) hero = r.faces.hero map = r.faces.map"), "");
  EXPECT_EQ(globalHandle("hero"), qv::findOrCreateResource("Image", "hero.png"));
  EXPECT_EQ(eval("isFile(map)"), "true");
  EXPECT_EQ(eval("isFile(hero)"), "false");
  ASSERT_EQ(run("r.Next = 5 r.Jump = 6 r.mine = 7"), "");
  EXPECT_EQ(eval("r:Next() and r.text"), "Hello");
  EXPECT_EQ(eval("r.mine"), "7");
  EXPECT_EQ(eval("pcall(setmetatable, r, {})"), "false");  // the metatable is protected

  struct Case {
    const char* code;
    const char* error;
  } errors[] = {
      {"readLore(intro, nil, nil)", "test:1: readLore: invalid blob shell"},
      {"readLore(intro, '', setmetatable({}, {}))", "test:1: readLore: invalid blob shell"},
      {"readLore(hero)", "test:1: readLore: received 'Image' but expected 'Lore' for argument 1"},
      {"readLore()", "test:1: readLore: received 'no value' but expected 'Lore' for argument 1"},
      {"r.Jump({}, 'start')", "test:1: Jump: received 'nil' but expected 'LoreReader' for argument 1"},
      {"r.Next({})", "test:1: Next: received 'nil' but expected 'LoreReader' for argument 1"},
  };
  for (const Case& c : errors) EXPECT_EQ(run(c.code), c.error) << c.code;
  // The shell given is the reader; with two arguments a new one is made.
  EXPECT_EQ(eval("(function() local s = {own = 1} return readLore(intro, 'end', s) == s and s.own end)()"), "1");
  EXPECT_EQ(eval("readLore(intro, 'end') ~= readLore(intro, 'end')"), "true");
}

TEST_F(LoreReaderThreaded, ReadersAreCollectedAndGiveTheirLoreBack) {
  addLore("intro", twoLanguageLore());
  qv::Resource* intro = qv::findOrCreateResource("Lore", "intro");
  const uint64_t base = qvtest::refcountOf(intro);
  ASSERT_EQ(run("a = readLore(intro) b = readLore(intro, 'end')"), "");
  EXPECT_EQ(qvtest::refcountOf(intro), base + 2);
  ASSERT_EQ(run("a = nil b = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(qvtest::refcountOf(intro), base);
  // Without any handle left the Lore unloads.
  ASSERT_EQ(run("intro = nil collectgarbage() collectgarbage()"), "");
  ASSERT_TRUE(qvtest::settleResources());
  EXPECT_EQ(qvtest::stateOf(intro), qv::ResourceState::Unloaded);
}

// Finalisers that the collector runs inside a step's allocations would take the Lore's
// mutex a second time (or resourceMutex under it): the collector waits while it is held.
TEST_F(LoreReaderThreaded, FinalisersNeverRunWhileAStepHoldsItsLore) {
  addLore("intro", twoLanguageLore());
  const bool ended = qvtest::finishesWithin(std::chrono::seconds(30), [this] {
    EXPECT_EQ(run(R"(
      collectgarbage('incremental', 1, 1000)  -- a collection step at nearly every allocation
      other = readLore(intro)
      local seen = 0
      for i = 1, 300 do
        setmetatable({}, {__gc = function() other:Jump('start') other:Next() seen = seen + 1 end})
        readLore(intro, 'end')
        dump(readLore(intro))
      end
      collectgarbage() collectgarbage('incremental', 200, 100)
      assert(seen > 0))"), "");
  });
  ASSERT_TRUE(ended) << "a finaliser deadlocked on the Lore's mutex";
}

TEST_F(LoreReaderThreaded, EmbeddedChunksSpeakDecideAndRunStatements) {
  LoreBuilder lore;
  lore.labels = {"talk", "other"};
  const int32_t prologue = lore.here();
  lore.statement("count = 10").end();  // the prologue runs its statements at once
  const int32_t talk = lore.here();
  lore.op(8).op(6).i16(lore.text("ab")).op(6).i16(lore.text("cd")).op(9).i16(lore.chunk("return count + 32")).op(0);
  lore.op(8).op(6).i16(lore.text("x=")).op(9).i16(lore.chunk("return boom + 1")).op(0);
  lore.op(12).i16(lore.chunk("return bad + 1"));
  const size_t onError = lore.target();
  lore.line("skipped");
  lore.land(onError);
  lore.line("taken");
  lore.op(12).i16(lore.chunk("return count == 10"));
  const size_t onFalse = lore.target();
  lore.line("yes").op(11);
  const size_t past = lore.target();
  lore.land(onFalse);
  lore.line("no");
  lore.land(past);
  lore.statement("jump('other')").line("never");
  const int32_t other = lore.here();
  lore.op(4).i16(lore.chunk("return 'Nar' .. 'rator'")).line("told");
  lore.statement("late()").line("after").statement("return 'noted'").end();
  lore.rows = {{prologue, talk, other}, {prologue, talk, other}};
  addLore("chunks", lore);

  ASSERT_EQ(run("m = 'mine' r = readLore(chunks)"), "");
  EXPECT_EQ(eval("r.count"), "10");
  EXPECT_EQ(eval("dump(r)"), "-:abcd42|-:x=[error]|-:taken|-:yes|Narrator:told|Narrator:after");
  const std::string text = log.text();
  for (const char* warning : {":1: attempt to perform arithmetic on a nil value (global 'boom')", "(global 'bad')", ":1: attempt to call a nil value (global 'late')", "WARNING: noted"})
    EXPECT_NE(text.find(warning), std::string::npos) << warning << " in\n" << text;
  // Next's pcall results are its own: the game's globals stay as they were.
  EXPECT_EQ(eval("m"), "mine");
  EXPECT_EQ(eval("_"), "nil");
}

TEST_F(LoreReaderThreaded, ChunksRunAsSourceUnderTheirPlaceLineAndPrecompiledOnesNever) {
  lua_State* compiler = luaL_newstate();
  ASSERT_EQ(luaL_loadstring(compiler, "return 'compiled'"), LUA_OK);
  std::string bytecode;
  lua_dump(
      compiler,
      [](lua_State*, const void* p, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
        return 0;
      },
      &bytecode, 1);
  lua_close(compiler);
  // Label a: a line from a precompiled chunk. Label b: a line from source that names its
  // place, a statement that fails under its place, a last line.
  LoreBuilder lore;
  lore.labels = {"a", "b"};
  lore.end();
  const int32_t a = lore.here();
  lore.op(8).op(9).i16(lore.chunk(bytecode)).op(0).line("never");
  const int32_t b = lore.here();
  lore.op(8).op(9).i16(lore.chunk("@talk.lore:7\nreturn 'from ' .. 'source'")).op(0);
  lore.statement("@talk.lore:9\nreturn nothing.here").line("after").end();
  lore.rows = {{0, a, b}, {0, a, b}};

  std::string archive, error;
  const uint64_t key = std::stoull(qv::hashResourceKey(qv::loreFileName("packed", nullptr)));
  ASSERT_TRUE(qv::buildArchive({{key, lore.file(), "packed"}}, archive, error)) << error;
  qvtest::writeFile(folder.path() / "game.qva", archive);
  ASSERT_TRUE(qv::mountGameSource((folder.path() / "game.qva").string()));
  openLoaded("packed");
  addLore("loose", lore);  // a folder a player can write to
  // Said once per Lore as it loads, naming it: Lua's own message names neither.
  for (const char* name : {"packed", "loose"}) {
    const std::string said = std::string("WARNING: Lore '") + name +
                             "' was packed by an older qvpack and must be packed again: 1 chunk is precompiled Lua";
    const size_t at = log.text().find(said);
    EXPECT_NE(at, std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(said, at + 1), std::string::npos) << log.text();
  }
  // The game's archives and a folder alike: the precompiled chunk ends the reader.
  for (const char* name : {"packed", "loose"}) {
    log.clear();
    EXPECT_EQ(eval(std::string("dump(readLore(") + name + ", 'a'))"), "") << name;
    EXPECT_NE(log.text().find("attempt to load a binary chunk (mode is 't')"), std::string::npos) << log.text();
    log.clear();
    EXPECT_EQ(eval(std::string("dump(readLore(") + name + ", 'b'))"), "-:from source|-:after") << name;
    EXPECT_NE(log.text().find("talk.lore:9:1: attempt to index a nil value (global 'nothing')"), std::string::npos)
        << log.text();
  }
}

TEST_F(LoreReaderThreaded, AReaderMadeWhileItsLoreLoadsIsEndedUntilItJumps) {
  qvtest::Gate gate;
  qv::registerResourceKind(
      "Lore", qv::loreFileName,
      [&gate](const std::string& key, qv::Resource* record) {
        gate.pass(record->canonicalName);
        return qv::loadLore(key, record);
      },
      qv::freeLore);
  qvtest::writeFile(folder.path() / qv::hashResourceKey(qv::loreFileName("slow", nullptr)), twoLanguageLore().file());
  qv::registerResourceNames({{qv::findOrCreateResource("Lore", "slow"), "slow"}});
  ASSERT_EQ(run("r = readLore(openResource('Lore', 'slow'))"), "");
  EXPECT_EQ(gate.awaitArrival(), "slow");
  EXPECT_EQ(eval("r:Next()"), "false");
  gate.open();
  ASSERT_TRUE(qvtest::settleResources());
  EXPECT_EQ(eval("r:Next()"), "false");
  ASSERT_EQ(run("r:Jump('end')"), "");
  EXPECT_EQ(eval("dump(r)"), "-:Later");
  EXPECT_EQ(eval("r.faces"), "nil");
  EXPECT_EQ(eval("r.jump"), "nil");
}

// Streams that break the file's limits end the step: no read outside the pool, no hang.
TEST_F(LoreReaderThreaded, BrokenStreamsEndTheReader) {
  struct Case {
    const char* what;
    void (*write)(LoreBuilder&);
  } cases[] = {
      {"an operand cut by the stream's end", [](LoreBuilder& l) { l.op(6).op(0); }},
      {"a negative string offset", [](LoreBuilder& l) { l.op(6).i16(-1); }},
      {"a string offset past the pool", [](LoreBuilder& l) { l.op(7).i32(1 << 20); }},
      {"a voice index past the clips", [](LoreBuilder& l) { l.op(0).op(3).line("x"); }},
      {"a jump to itself", [](LoreBuilder& l) { l.jump(l.here()); }},
      {"a jump back and forth", [](LoreBuilder& l) { l.speaker("s").jump(0); }},
      {"a negative jump", [](LoreBuilder& l) { l.jump(-5); }},
      {"a chunk longer than the pool", [](LoreBuilder& l) { l.op(9).i16(l.text(std::string("\xff\x7f", 2))); }},
      {"a chunk offset past the pool", [](LoreBuilder& l) { l.op(10).i32(1 << 24); }},
      {"a composite line without its end", [](LoreBuilder& l) { l.op(8).op(6).i16(l.text("a")); }},
      {"a condition without its target", [](LoreBuilder& l) { l.op(12).i16(l.chunk("return true")).op(1); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    LoreBuilder lore;
    lore.labels = {"a"};
    lore.voices = {"v"};
    c.write(lore);
    lore.rows = {{-1, 0}, {-1, 0}};
    const std::string name = "broken" + std::to_string(n++);
    addLore(name, lore);
    EXPECT_EQ(eval("dump(readLore(" + name + "))"), "") << c.what;
  }
  // A Lore without labels read with the empty label (label 1) is ended too.
  LoreBuilder bare;
  bare.line("x");
  bare.rows = {{-1}, {-1}};
  addLore("bare", bare);
  EXPECT_EQ(eval("dump(readLore(bare))"), "");
}

TEST_F(LoreReaderThreaded, AGameWithoutLanguagesReadsItsOneRowAsBase) {
  qv::setGameLanguages({});
  LoreBuilder lore;
  lore.labels = {"a"};
  lore.line("only");
  lore.rows = {{-1, 0}};
  addLore("single", lore);
  EXPECT_EQ(eval("currentLanguage()"), "Base");
  EXPECT_EQ(eval("dump(readLore(single))"), "-:only");
}

}  // namespace
