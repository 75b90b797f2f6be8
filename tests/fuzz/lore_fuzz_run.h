#pragma once
// The run both Lore fuzz targets make of one input: the file read from the input's bytes,
// then readers stepping through its dialogue under an instruction budget. One Lua state
// and one Lore record serve the whole run; each input is the record's data for its run.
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
#include "text/lua_lore.h"

namespace qvfuzz {

inline qv::Resource* fuzzedLore = nullptr;

// Chunk code past the instruction budget: a failing chunk alone would not end the step, as
// a dialogue that jumps back over a failing condition steps on for ever, and a step holds
// the collector off meanwhile. So the Lore's data is taken away as well, which ends the
// step, and every later one of this input, as an unloaded Lore does in the engine.
inline void stopLongChunks(lua_State* L, lua_Debug*) {
  {
    std::lock_guard lock(fuzzedLore->mutex);
    fuzzedLore->loadedData = nullptr;
  }
  luaL_error(L, "too long");
}

struct LoreReadersHarness {
  LoreReadersHarness() {
    quietLog();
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

// Reads the file the input makes of `good`, hands it to `prepare` (as the loader thread
// would, before any reader sees it) and runs the readers over it.
template <typename Prepare>
int runLoreReaders(const std::string& good, const uint8_t* data, size_t size, Prepare prepare) {
  static LoreReadersHarness harness;
  const std::string file = fileFromInput(good, data, size);
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  std::unique_ptr<qv::LoreData> lore = qv::readLoreFile(in, 1);
  if (!lore) return 0;
  prepare(*lore);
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

}  // namespace qvfuzz
