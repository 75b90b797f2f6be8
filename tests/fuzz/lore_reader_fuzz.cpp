// Dialogue readers over outside Lore files: whatever the entry stream says, a reader reads
// inside the pool and its steps end. Chunk code is bounded by an instruction count, past
// which the Lore is unloaded.
#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz_input.h"
#include "io/stream.h"
#include "resources/lua_resources.h"
#include "resources/resource_registry.h"
#include "script/lua_state.h"
#include "text/lore_file.h"
#include "text/lore_writer.h"
#include "text/lua_lore.h"

namespace {

// Two labels; a speaker, a voiced line, a composite line with a chunk, a condition, a
// statement that jumps, and a jump back.
std::string goodLore() {
  qv::LoreFileParts parts;
  auto text = [&parts](const std::string& s) {
    const int32_t at = int32_t(parts.pool.size());
    parts.pool += s;
    parts.pool += '\0';
    return at;
  };
  auto chunk = [&parts](const std::string& lua) {
    const int32_t at = int32_t(parts.pool.size());
    parts.pool += char(lua.size());
    parts.pool += char(0);
    parts.pool += lua;
    return at;
  };
  const int32_t hero = text("Hero"), hello = text("Hello"), n = chunk("return 40 + 2"), yes = chunk("return x");
  const int32_t go = chunk("jump('b')"), voice = text("v");
  parts.labels = {"a", "b"};
  parts.voiceNameOffsets = {voice};
  std::string s;
  auto i16 = [&s](int v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
  auto i32 = [&s](int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  s += char(9), i16(chunk("x = true")), s += char(14);  // the prologue at 0
  const int32_t a = int32_t(s.size());
  s += char(2), i16(hero), s += char(0), s += char(0), s += char(6), i16(hello);
  s += char(8), s += char(6), i16(hello), s += char(9), i16(n), s += char(0);
  s += char(12), i16(yes), i32(a);
  s += char(9), i16(go);
  const int32_t b = int32_t(s.size());
  s += char(6), i16(hello), s += char(11), i32(a);
  parts.streamStart = uint32_t(parts.pool.size());
  parts.pool += s;
  parts.streamEnd = uint32_t(parts.pool.size());
  for (int32_t position : {0, a, b}) parts.pool.append(reinterpret_cast<const char*>(&position), 4);
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  qv::writeLoreFile(out, parts);
  return writer->text();
}

qv::Resource* fuzzedLore = nullptr;

// Chunk code past the instruction budget: a failing chunk alone would not end the step, as
// a dialogue that jumps back over a failing condition steps on for ever, and a step holds
// the collector off meanwhile. So the Lore's data is taken away as well, which ends the
// step, and every later one of this input, as an unloaded Lore does in the engine.
void stopLongChunks(lua_State* L, lua_Debug*) {
  {
    std::lock_guard lock(fuzzedLore->mutex);
    fuzzedLore->loadedData = nullptr;
  }
  luaL_error(L, "too long");
}

// One Lua state and one Lore record for the whole run; each input is the record's data.
struct Harness {
  Harness() {
    qvfuzz::quietLog();
    L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerLoreApi(L);
    lore = qv::findOrCreateResource("Lore", "fuzz");
    fuzzedLore = lore;
    qv::pushResourceHandle(L, lore);
    lua_setglobal(L, "lore");
    luaL_loadstring(L,
                    "local n = 0 for _, label in ipairs({'', 'a', 'b', 'none'}) do "
                    "local r = readLore(lore, label) while n < 200 and r:Next() do n = n + 1 end end");
    reads = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_State* L;
  qv::Resource* lore;
  int reads;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string good = goodLore();
  static Harness harness;
  const std::string file = qvfuzz::fileFromInput(good, data, size);
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  std::unique_ptr<qv::LoreData> lore = qv::readLoreFile(in, 1);
  if (!lore) return 0;
  {
    std::lock_guard lock(harness.lore->mutex);
    harness.lore->loadedData = lore.get();
  }
  lua_State* L = harness.L;
  lua_sethook(L, stopLongChunks, LUA_MASKCOUNT, 100000);
  lua_rawgeti(L, LUA_REGISTRYINDEX, harness.reads);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_pop(L, 1);
  lua_sethook(L, nullptr, 0, 0);
  lua_gc(L, LUA_GCCOLLECT);  // the readers go before their Lore's data
  std::lock_guard lock(harness.lore->mutex);
  harness.lore->loadedData = nullptr;
  return 0;
}
