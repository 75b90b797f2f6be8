// Damaged dialogue and scripts in a running game: Lore and Script files of the game's
// archives with one bit flipped, as a disk or a download damages them. The archive and
// the LZ4 blocks notice nothing of such a flip, so what runs of them is what the engine
// itself checks; it never runs precompiled chunks, which Lua does not verify, and every
// damaged file fails, warns or reads oddly without a crash.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "io/stream.h"
#include "resources/archive_format.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/script_file.h"
#include "support/engine_run.h"
#include "support/packed_game.h"
#include "text/languages.h"
#include "text/lore_builder.h"
#include "text/lore_file.h"

namespace {
namespace fs = std::filesystem;

std::string bytecodeOf(const std::string& code) {
  lua_State* L = luaL_newstate();
  std::string bytes;
  if (luaL_loadstring(L, code.c_str()) == LUA_OK)
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t size, void* out) {
          static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
          return 0;
        },
        &bytes, 0);
  lua_close(L);
  return bytes;
}

std::string packedFile(const std::string& keyString) {
  qv::Stream* file = qv::openGameFile(qv::hashResourceKey(keyString));
  if (qv::isNullStream(file)) return {};
  std::string bytes(size_t(qv::streamLength(*file)), '\0');
  bytes.resize(size_t(file->read(bytes.data(), bytes.size())));
  qv::closeStream(file);
  return bytes;
}

// `count` copies of `bytes`, each with one bit flipped, the bits spread over the whole.
std::vector<std::string> flipped(const std::string& bytes, size_t count) {
  std::vector<std::string> copies;
  const size_t bits = bytes.size() * 8;
  for (size_t i = 0; i < count; ++i) {
    const size_t bit = (i * bits) / count + (i % 7);
    std::string copy = bytes;
    copy[(bit / 8) % copy.size()] ^= char(1 << (bit % 8));
    copies.push_back(std::move(copy));
  }
  return copies;
}

// A Lore with precompiled chunks as an earlier packer wrote them (a line, a condition, a
// statement that jumps), with one bit of its chunks' bytes flipped.
std::vector<std::string> damagedPrecompiledLores(size_t count) {
  const std::vector<std::string> chunks = {bytecodeOf("return 'Hero' .. (40 + 2)"), bytecodeOf("return seen"),
                                           bytecodeOf("seen = (seen or 0) + 1 jump('start')")};
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  std::vector<std::string> files;
  for (const std::string& damaged : flipped(all, count)) {
    qvtest::LoreBuilder lore;
    std::vector<int32_t> at;
    size_t from = 0;
    for (const std::string& chunk : chunks) {
      at.push_back(lore.chunk(damaged.substr(from, chunk.size())));
      from += chunk.size();
    }
    lore.labels = {"start"};
    lore.end();
    const int32_t start = lore.here();
    lore.op(8).op(9).i16(at[0]).op(0);
    lore.op(12).i16(at[1]).i32(start);
    lore.op(9).i16(at[2]).line("after").end();
    lore.rows = {{0, start}};
    files.push_back(lore.file());
  }
  return files;
}

TEST(DamagedChunksRun, LoreAndScriptFilesWithAFlippedBitNeverCrashTheEngine) {
  qvtest::TempFolder folder;
  constexpr int perForm = 60;
  std::string loreNames, scriptNames, loreExternal, scriptExternal;
  for (int i = 0; i < 2 * perForm; ++i) {
    const std::string n = std::to_string(i);
    loreNames += ", \"l" + n + "\": \"l" + n + "\"";
    scriptNames += ", \"s" + n + "\": \"s" + n + "\"";
    loreExternal += ", {\"name\": \"l" + n + "\", \"external\": true}";
    scriptExternal += ", {\"name\": \"s" + n + "\", \"external\": true}";
  }
  qvtest::PackedGame game;
  game.codename = "Damaged";
  game.otherKinds =
      R"("Script": {"names": {"enemy": "enemy")" + scriptNames +
      R"(}, "resources": [{"name": "main", "source": "main.lua"}, {"name": "enemy", "source": "enemy.lua"})" +
      scriptExternal + R"(]}, "Lore": {"names": {"talk": "talk")" + loreNames +
      R"(}, "resources": [{"name": "talk", "source": "talk.lore"})" + loreExternal + "]}";
  game.sources = {
      {"talk.lore", "do seen = 0\nlabel start\nspeaker {'Hero' .. (1 + 1)}\nsay Hello, {name or 'you'}!\n"
                    "if seen < 2\n  do seen = seen + 1\n  goto start\nendif\nsay Bye after {seen} times.\n"},
      {"enemy.lua", "Self.speed = 3\nfunction Self:Update() self.x = (self.x or 0) + self.speed end\n"
                    "function Self:Hit(n) return n * 2, 'hit' end\n"},
      {"main.lua",
       "local lores, scripts = {}, {}\n"
       "function Self:Update()\n"
       "  self.steps = (self.steps or 0) + 1\n"
       "  if self.steps == 1 then\n"
       "    for i = 0, " + std::to_string(2 * perForm - 1) + " do\n"
       "      lores[#lores + 1] = openResource('Lore', 'l' .. i)\n"
       "      scripts[#scripts + 1] = openResource('Script', 's' .. i)\n"
       "    end\n"
       "    lores[#lores + 1] = openResource('Lore', 'talk')\n"
       "    return\n"
       "  end\n"
       "  if not areResourcesReady() then return end\n"
       "  local lines = 0\n"
       "  for _, lore in ipairs(lores) do\n"
       "    for _, label in ipairs({'', 'start', 'none'}) do\n"
       "      local r, n = readLore(lore, label, {name = 'Ana'}), 0\n"
       "      while n < 50 and r:Next() do n = n + 1 end\n"
       "      lines = lines + n\n"
       "    end\n"
       "  end\n"
       "  warn('read ' .. #lores .. ' lores: ' .. lines .. ' lines')\n"
       "  endGame()\n"
       "end\n"}};
  const fs::path archive = qvtest::packGame(folder, game);

  // The packed Lore and Script, damaged 60 times each; then Lore files and a Script of
  // precompiled chunks, as earlier packers wrote them, damaged as often.
  ASSERT_TRUE(qv::mountGameSource(archive.string()));
  const std::string lore = packedFile(qv::loreKeyString(qv::languageKeyBase({"Base"}), "talk"));
  const std::string script = packedFile(std::string(qv::scriptKeyPrefix) + "enemy");
  qv::unmountGameSources();
  ASSERT_FALSE(lore.empty());
  ASSERT_FALSE(script.empty());
  std::vector<std::string> lores = flipped(lore, perForm);
  for (std::string& file : damagedPrecompiledLores(perForm)) lores.push_back(std::move(file));
  std::vector<std::string> scripts = flipped(script, perForm);
  const std::string bytecode = bytecodeOf("Self.speed = 3 function Self:Update() self.x = (self.x or 0) + self.speed end");
  ASSERT_FALSE(bytecode.empty());
  for (const std::string& chunk : flipped(bytecode, perForm)) {
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream out(writer);
    ASSERT_TRUE(qv::writeScriptFile(out, {}, chunk));
    scripts.push_back(writer->text());
  }
  std::vector<qv::ArchiveFile> files;
  for (size_t i = 0; i < lores.size(); ++i) {
    const std::string name = "l" + std::to_string(i);
    files.push_back({std::stoull(qv::hashResourceKey(qv::loreKeyString(qv::languageKeyBase({"Base"}), name))),
                     lores[i], name});
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string name = "s" + std::to_string(i);
    files.push_back({std::stoull(qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + name)), scripts[i], name});
  }
  std::string extra, error;
  ASSERT_TRUE(qv::buildArchive(files, extra, error)) << error;

  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni(game.codename));
  run.files["archExt.qva"] = extra;
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The undamaged Lore reads its five lines at each of its two labels.
  EXPECT_TRUE(result.contains("read 121 lores: ")) << result.output;
  EXPECT_TRUE(result.contains("attempt to load a binary chunk (mode is 't')")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace
