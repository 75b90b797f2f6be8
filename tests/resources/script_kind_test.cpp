/*
 * Runs Lua scripts through the resource system, from packed bytes to class tables in a real Lua
 * state. A script file is a compressed block holding nine dependency lists followed by the chunk;
 * the tests write such files into a temporary folder, take a reference to start the load and call
 * settleResources before looking at the class. Releasing works the same way, but the class loses
 * its methods only when scriptUpdateHook runs afterwards. That hook also updates active blobs and
 * counts calls towards the periodic garbage collection, so the number of hook calls matters in the
 * tests that use it.
 */
#include "resources/script_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "resources/archive_format.h"
#include "resources/archive_writer.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/lua_script_kind.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "resources/script_file.h"
#include "script/call_queue.h"
#include "script/blobs.h"
#include "script/lua_blobs.h"
#include "script/lua_state.h"
#include "script/script_host.h"
#include "support/engine_run.h"

namespace {

using qv::Resource;
using qv::ResourceState;
using qvtest::settleResources;
using qvtest::stateOf;

// Builds the bytes of a script file in memory. The raw writer pointer is kept so that the text can
// be read after the stream has written to it; the returned string is made before `out` goes out of
// scope.
std::string scriptFileBytes(const qv::ScriptDependencies& lists, const std::string& chunk) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  EXPECT_TRUE(qv::writeScriptFile(out, lists, chunk));
  return writer->text();
}

// The bytecode of `code` compiled by L, or "" when it does not compile.
std::string compiledChunk(lua_State* L, const char* code) {
  // On failure luaL_loadstring leaves an error message on the stack instead of a function, so one
  // value is popped on either path.
  if (luaL_loadstring(L, code) != LUA_OK) {
    lua_pop(L, 1);
    return "";
  }
  std::string bytecode;
  // Lua may call the writer several times with pieces of the bytecode, hence the append. Returning
  // 0 tells it to go on, and the last argument 0 keeps the debug information.
  lua_dump(
      L,
      [](lua_State*, const void* p, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
        return 0;
      },
      &bytecode, 0);
  // lua_dump leaves the function on the stack.
  lua_pop(L, 1);
  return bytecode;
}

TEST(ScriptFile, ListsAndChunkReadBackAndDamagedListsAreRefused) {
  qv::ScriptDependencies lists;
  lists[2] = {"hero.png", std::string(70, 'x')};  // Image; a name past the short length class
  lists[8] = {"intro"};                            // Lore
  const std::string bytes = scriptFileBytes(lists, "return 1");
  // The top three bits of the first byte say how many size bytes come next.
  EXPECT_EQ(uint8_t(bytes[0]) >> 5, 1);  // one size byte follows

  qv::BinaryStream in(qv::openMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false));
  qv::DecodedBlock block = qv::readCompressedBlock(in, qv::scriptBlockMask, qv::scriptBlockShift, false);
  ASSERT_TRUE(block);
  qv::ScriptDependencies read;
  // Receives the position just behind the lists, which is where the chunk starts in the decoded
  // block.
  uint64_t offset = 0;
  ASSERT_TRUE(qv::readScriptDependencies(block.data.get(), block.size, read, offset));
  EXPECT_EQ(read, lists);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data.get() + offset), block.size - offset), "return 1");

  // All nine counts 0: the rest of the block is the chunk.
  const uint8_t bare[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'};
  ASSERT_TRUE(qv::readScriptDependencies(bare, sizeof bare, read, offset));
  EXPECT_EQ(offset, 9u);
  // Fewer than nine counts, or a name cut off by the end.
  EXPECT_FALSE(qv::readScriptDependencies(bare, 5, read, offset));
  const uint8_t cut[] = {1, 0x3F, 'a'};  // a name of 63 bytes with one there
  EXPECT_FALSE(qv::readScriptDependencies(cut, sizeof cut, read, offset));

  qv::ScriptDependencies tooMany;
  // 256 is the first count that no longer fits in one byte; the writer refuses the list instead of
  // cutting it short.
  tooMany[0].assign(256, "s");
  qv::BinaryStream out(new qv::MemoryWriter);
  EXPECT_FALSE(qv::writeScriptFile(out, tooMany, ""));
}

// Script resources from a folder game source, run by a real Lua state; the test thread
// plays the game thread.
class ScriptKindThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook's state, such as its call counter and the setAutoGC switch, outlives a test. It is
    // reset on both sides so that the tests counting to 601 start from zero.
    qv::resetScriptHookState();
    ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
    qv::registerScriptKind();
    qv::startResourceLoaders(2);
    L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerResourceGlobals(L);
    qv::registerScriptKindGlobals(L);
    qv::registerBlobApi(L);
  }
  // Takes things down against the order of SetUp: the blob list is dropped while the Lua state is
  // still open, and the game sources are unmounted after the resource system that reads them has
  // stopped.
  void TearDown() override {
    qv::forgetActiveBlobList();
    qv::closeLuaState();
    qv::stopResourceSystem();
    qv::unmountGameSources();
    qv::resetScriptHookState();
  }

  // Stores a script where the folder source looks for it: the file name is the hash of the prefix
  // and the script name. Call it before taking the reference that loads the script; writing again
  // under the same name replaces the file for the next load.
  void writeScript(const std::string& name, const std::string& chunk, const qv::ScriptDependencies& lists = {}) {
    std::string key = qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + name);
    qvtest::writeFile(folder.path() / key, scriptFileBytes(lists, chunk));
  }
  // Gives the same record for the same name, so tests call it again instead of keeping the
  // pointer. It does not start a load by itself.
  Resource* script(const std::string& name) { return qv::findOrCreateResource("Script", name); }

  // The script's class table: type of its "__index" and the value of a field of it.
  std::string classField(const std::string& name, const std::string& field) {
    // The result tells three failures apart: "no class" when there is no class table, "no methods"
    // when its "__index" is not a table, and "nil" when just the field is absent. A number field 3
    // comes back as "3".
    lua_rawgeti(L, LUA_REGISTRYINDEX, qv::scriptHost.scriptClassesRef);
    lua_getfield(L, -1, name.c_str());
    std::string result = "no class";
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "__index");
      if (!lua_istable(L, -1)) {
        result = "no methods";
      } else {
        lua_getfield(L, -1, field.c_str());
        result = luaL_tolstring(L, -1, nullptr);
        // Drops the string made by luaL_tolstring and the field below it. "__index" goes next,
        // then the class and the table of classes, so the stack ends as it began.
        lua_pop(L, 2);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return result;
  }
  // The table's address, for checking that a reload kept the same table and did not make an equal
  // one.
  const void* classTable(const std::string& name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, qv::scriptHost.scriptClassesRef);
    lua_getfield(L, -1, name.c_str());
    const void* table = lua_topointer(L, -1);
    lua_pop(L, 2);
    return table;
  }
  // Returns "" on success, otherwise the Lua error message, so callers compare with "" and a
  // failure prints its cause. The message is copied before the pop because Lua owns the original.
  std::string run(const std::string& code) {
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return error;
    }
    return "";
  }
  // A global that is not set reads as 0.
  double number(const std::string& global) {
    lua_getglobal(L, global.c_str());
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }

  qvtest::TempFolder folder;
  lua_State* L = nullptr;
};

TEST_F(ScriptKindThreaded, APackedScriptLoadsAsAClassNamedAfterIt) {
  writeScript("player", "Self.speed = 3\nfunction Self:Update() end");
  // The first reference is what starts the load; the class can be inspected once settleResources
  // has returned.
  qv::takeResourceReference(script("player"));
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(script("player")), ResourceState::Loaded);
  EXPECT_EQ(classField("player", "speed"), "3");
  EXPECT_EQ(classField("player", "class"), "player");
  // A function is turned into "function: " and an address that differs between runs, so just the
  // first nine characters are compared.
  EXPECT_EQ(classField("player", "Update").substr(0, 9), "function:");
  // A blob of the script reads its class through the metatable.
  lua_rawgeti(L, LUA_REGISTRYINDEX, qv::scriptHost.scriptClassesRef);
  lua_getfield(L, -1, "player");
  lua_setglobal(L, "PlayerClass");
  lua_pop(L, 1);
  // The new table has no "class" field of its own, so blob.class is found through the "__index" of
  // PlayerClass.
  ASSERT_EQ(run("blob = setmetatable({}, PlayerClass); blobClass = blob.class; Self = Self"), "");
  lua_getglobal(L, "blobClass");
  EXPECT_STREQ(lua_tostring(L, -1), "player");
  lua_pop(L, 1);
  lua_getglobal(L, "Self");
  EXPECT_TRUE(lua_isnil(L, -1));  // Self is only there while the chunk runs
  lua_pop(L, 1);
  qv::releaseResourceReference(script("player"));
}

TEST_F(ScriptKindThreaded, ItsDependencyListsBecomeSoftLinks) {
  qv::ScriptDependencies lists;
  // The position in the lists decides the kind: 0 is Script, 1 is Audio and 2 is Image, as the
  // records looked up below show.
  lists[0] = {"enemy"};
  lists[2] = {"hero.png"};
  lists[1] = {"jump.opus"};
  writeScript("level", "", lists);
  writeScript("enemy", "Self.hp = 5");
  Resource* level = script("level");
  qv::takeResourceReference(level);
  ASSERT_TRUE(settleResources());
  Resource* enemy = script("enemy");
  Resource* hero = qv::findOrCreateResource("Image", "hero.png");
  Resource* jump = qv::findOrCreateResource("Audio", "jump.opus");
  {
    // The links and the reference count are shared with the loader threads, so they are read under
    // the mutex.
    std::lock_guard lock(qv::resourceMutex);
    EXPECT_EQ(level->dependencies, (std::set<Resource*>{enemy, hero, jump}));
    EXPECT_TRUE(enemy->hardDependants.empty());
    // The one reference comes from level; the test takes none on enemy itself.
    EXPECT_EQ(enemy->refcount, 1u);
  }
  // No file was written for hero.png. Loaded means that the attempt is over, not that there is
  // data.
  EXPECT_EQ(stateOf(hero), ResourceState::Loaded);
  EXPECT_EQ(classField("enemy", "hp"), "5");
  // Dropping the last reference to level also gives up those it held on its dependencies, so they
  // unload without a release of their own.
  qv::releaseResourceReference(level);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(enemy), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(hero), ResourceState::Unloaded);
}

TEST_F(ScriptKindThreaded, AnErrorInTheChunkIsAWarningAndTheClassKeepsWhatCameBefore) {
  writeScript("broken", "function Self.before() end\nerror('boom')\nfunction Self.after() end");
  qvtest::LogCapture log;
  qv::takeResourceReference(script("broken"));
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(log.text(), "WARNING: [broken]:2: boom\n");
  EXPECT_EQ(classField("broken", "before").substr(0, 9), "function:");
  EXPECT_EQ(classField("broken", "after"), "nil");
  EXPECT_EQ(classField("broken", "class"), "broken");
  qv::releaseResourceReference(script("broken"));
}

// The finishing step keeps the table it put in Self: a chunk that puts something else
// there (a number) cannot make it fail, and the methods defined before still count. A
// chunk that puts another table there makes that table the methods.
TEST_F(ScriptKindThreaded, AChunkThatReplacesSelfStillYieldsAClass) {
  writeScript("numbered", "function Self:Update() end\nSelf = 5");
  writeScript("swapped", "Self = {swapped = true}");
  qvtest::LogCapture log;
  qv::takeResourceReference(script("numbered"));
  qv::takeResourceReference(script("swapped"));
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(classField("numbered", "Update").substr(0, 9), "function:");
  EXPECT_EQ(classField("numbered", "class"), "numbered");
  EXPECT_EQ(classField("swapped", "swapped"), "true");
  EXPECT_EQ(classField("swapped", "class"), "swapped");
  qv::releaseResourceReference(script("numbered"));
  qv::releaseResourceReference(script("swapped"));
}

TEST_F(ScriptKindThreaded, AMissingOrDamagedFileLoadsNothingAndSaysNothing) {
  // The first byte 0x20 announces one size byte (0x20 >> 5 is 1), which is 0x10; the two bytes
  // after that are no valid block.
  qvtest::writeFile(folder.path() / qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + "damaged"), "\x20\x10zz");
  qvtest::LogCapture log;
  qv::takeResourceReference(script("absent"));
  qv::takeResourceReference(script("damaged"));
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(stateOf(script("absent")), ResourceState::Loaded);
  EXPECT_FALSE(qvtest::hasData(script("damaged")));
  EXPECT_EQ(classField("absent", "class"), "no class");
  qv::releaseResourceReference(script("absent"));
  qv::releaseResourceReference(script("damaged"));
}

TEST_F(ScriptKindThreaded, PrecompiledChunksAreRefusedFromFoldersAndArchivesAlike) {
  // Lua does not check precompiled code: a damaged or crafted one crashes the engine or
  // leaves the sandbox, wherever it comes from.
  const std::string bytecode = compiledChunk(L, "Precompiled = true; Self.fast = 1");
  ASSERT_FALSE(bytecode.empty());
  writeScript("loose", bytecode);
  std::string key = qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + "packed");
  std::string archive, error;
  // The archive takes the key as a number, while the folder uses the same digits as a file name.
  ASSERT_TRUE(qv::buildArchive({{std::stoull(key), scriptFileBytes({}, bytecode), "packed"}}, archive, error)) << error;
  qvtest::writeFile(folder.path() / "game.qva", archive);
  ASSERT_TRUE(qv::mountGameSource((folder.path() / "game.qva").string()));

  for (const char* name : {"loose", "packed"}) {
    // A new capture in each round, so the warning for "loose" cannot satisfy the check for
    // "packed".
    qvtest::LogCapture log;
    qv::takeResourceReference(script(name));
    ASSERT_TRUE(settleResources());
    EXPECT_NE(log.text().find("attempt to load a binary chunk (mode is 't')"), std::string::npos) << name << log.text();
    lua_getglobal(L, "Precompiled");
    EXPECT_TRUE(lua_isnil(L, -1)) << name;
    lua_pop(L, 1);
    EXPECT_EQ(classField(name, "class"), name);  // the class exists all the same, empty
    EXPECT_EQ(classField(name, "fast"), "nil") << name;
    qv::releaseResourceReference(script(name));
  }
}

TEST_F(ScriptKindThreaded, ASyntaxErrorIsReportedWhenTheClassIsMade) {
  // Text chunks are compiled by the loader thread; the report still comes from the
  // completion step, under the script's name, and the class is made all the same.
  writeScript("typo", "function Self:Update(\nend");
  qvtest::LogCapture log;
  qv::takeResourceReference(script("typo"));
  ASSERT_TRUE(settleResources());
  // rfind with position 0 matches at the start of the text only. The wording after the line number
  // is Lua's own and is left out of the comparison.
  EXPECT_EQ(log.text().rfind("WARNING: [typo]:2:", 0), 0u) << log.text();
  EXPECT_EQ(classField("typo", "class"), "typo");
  qv::releaseResourceReference(script("typo"));
}

TEST_F(ScriptKindThreaded, BlobsOfAFreedScriptStopAndAReloadedScriptKeepsItsClassTable) {
  writeScript("mover", "function Self:Update() Steps = (Steps or 0) + 1 end");
  qv::takeResourceReference(script("mover"));
  ASSERT_TRUE(settleResources());
  const void* firstClass = classTable("mover");
  lua_rawgeti(L, LUA_REGISTRYINDEX, qv::scriptHost.scriptClassesRef);
  lua_getfield(L, -1, "mover");
  lua_setglobal(L, "MoverClass");
  lua_pop(L, 1);
  // The blob keeps the class table as its metatable, so from here on it sees whatever methods that
  // table has at the time of a call.
  ASSERT_EQ(run("activateBlob(setmetatable({}, MoverClass))"), "");
  qv::scriptUpdateHook();  // the activation takes effect in this flush
  qv::scriptUpdateHook();
  EXPECT_EQ(number("Steps"), 1);

  qv::releaseResourceReference(script("mover"));
  ASSERT_TRUE(settleResources());
  qv::scriptUpdateHook();  // sees the script released: its methods go
  EXPECT_EQ(classField("mover", "class"), "no methods");
  qv::scriptUpdateHook();
  // The count rose from 1 to 2 in the previous call, which still ran Update before dropping the
  // methods; this call found none and added nothing.
  EXPECT_EQ(number("Steps"), 2);

  writeScript("mover", "function Self:Update() Steps = Steps + 10 end");
  qv::takeResourceReference(script("mover"));
  ASSERT_TRUE(settleResources());
  // The old blob still points at this table. Had the reload made a new one, the blob would have
  // stayed without methods.
  EXPECT_EQ(classTable("mover"), firstClass);
  qv::scriptUpdateHook();
  // 2 + 10: the blob made before the release runs the new Update without being activated again.
  EXPECT_EQ(number("Steps"), 12);
  qv::releaseResourceReference(script("mover"));
}

TEST_F(ScriptKindThreaded, AReleaseSeenAfterTheScriptLoadedAgainKeepsItsMethods) {
  writeScript("quick", "Self.v = 1");
  qv::takeResourceReference(script("quick"));
  ASSERT_TRUE(settleResources());
  qv::releaseResourceReference(script("quick"));
  ASSERT_TRUE(settleResources());
  qv::takeResourceReference(script("quick"));
  ASSERT_TRUE(settleResources());
  // The first hook call since the release, by which time the script is loaded again. It has to go
  // by the present state; acting on the earlier release would strip the fresh methods and the
  // field would read "no methods".
  qv::scriptUpdateHook();
  EXPECT_EQ(classField("quick", "v"), "1");
  qv::releaseResourceReference(script("quick"));
}

// Weakly held garbage that only a full collection takes (the collector is stopped, so
// nothing else collects it).
class GarbageProbe {
 public:
  explicit GarbageProbe(lua_State* L) : L(L) {
    lua_gc(L, LUA_GCSTOP);
    // The key is a table nothing else refers to, and weak keys do not keep it alive. Its entry
    // therefore stays until a collection runs, which an explicit full collection still does while
    // the automatic one is stopped.
    luaL_dostring(L, "Probe = setmetatable({}, {__mode = 'k'}); Probe[{}] = true");
  }
  // True once the probe table is empty. It stays true after that until renew adds another entry.
  bool collected() {
    luaL_dostring(L, "return next(Probe) == nil");
    bool result = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return result;
  }
  void renew() { luaL_dostring(L, "Probe[{}] = true"); }

 private:
  lua_State* L;
};

TEST_F(ScriptKindThreaded, TheUpdateHookCollectsOnItsSixHundredAndFirstCallAndEvery601After) {
  GarbageProbe probe(L);
  // The counter starts at zero because SetUp reset it, so calls 1 to 600 must leave the garbage
  // alone.
  for (int call = 1; call <= 600; ++call) qv::scriptUpdateHook();
  EXPECT_FALSE(probe.collected());
  qv::scriptUpdateHook();  // the 601st
  EXPECT_TRUE(probe.collected());

  probe.renew();
  // Calls 602 to 1201; the one after the loop is number 1202, twice 601.
  for (int call = 1; call <= 600; ++call) qv::scriptUpdateHook();
  EXPECT_FALSE(probe.collected());
  qv::scriptUpdateHook();
  EXPECT_TRUE(probe.collected());
}

TEST_F(ScriptKindThreaded, SetAutoGCFalseStopsThePeriodicCollection) {
  GarbageProbe probe(L);
  ASSERT_EQ(run("setAutoGC(false)"), "");
  for (int call = 1; call <= 1300; ++call) qv::scriptUpdateHook();
  EXPECT_FALSE(probe.collected());
  // Turning collection back on neither restarts the counter nor makes up for the collections that
  // were skipped.
  ASSERT_EQ(run("setAutoGC(true)"), "");
  // 1300 calls: the counter passed 601 and 1202; the next collection is at call 1803.
  for (int call = 1301; call < 1803; ++call) qv::scriptUpdateHook();
  EXPECT_FALSE(probe.collected());
  qv::scriptUpdateHook();
  EXPECT_TRUE(probe.collected());
  ASSERT_EQ(run("setAutoGC()"), "");  // no argument turns it off
  probe.renew();
  // These 700 calls run from 1804 to 2503 and pass 2404, four times 601, where a collection would
  // have been due.
  for (int call = 0; call < 700; ++call) qv::scriptUpdateHook();
  EXPECT_FALSE(probe.collected());
}

}  // namespace
