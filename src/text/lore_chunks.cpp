#include "text/lore_chunks.h"

#include "resources/script_kind.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Loads the chunk under the lock, then calls it with the lock let go: the chunk may call
// any engine function, this Lore's own reader functions included. `ran` tells whether the
// call succeeded (its `nresults` results are then pushed; an error was logged and popped).
bool callLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, int nresults, bool& ran) {
  const LoreData* data = lock.data();
  if (data == nullptr || !loadLoreChunk(L, *data, offset, tableIndex)) return false;
  lock.unlock();
  ran = callProtected(L, 0, nresults);
  if (lock.relock() != nullptr) return true;
  if (ran) lua_pop(L, nresults);
  return false;
}

}  // namespace

bool loadLoreChunk(lua_State* L, const LoreData& data, int64_t offset, int tableIndex) {
  if (offset < 0 || offset + 2 > int64_t(data.poolSize)) return false;
  const uint8_t* at = data.pool.get() + offset;
  const uint32_t length = uint32_t(at[0]) | uint32_t(at[1]) << 8;
  if (length > maxLoreChunkLength || offset + 2 + length > int64_t(data.poolSize)) return false;
  if (luaL_loadbufferx(L, reinterpret_cast<const char*>(at + 2), length, "=", chunkLoadMode(data.precompiledChunks)) !=
      LUA_OK) {
    logLuaError(L);
    return false;
  }
  // The chunk's first upvalue is its global environment.
  lua_pushvalue(L, tableIndex);
  if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
  return true;
}

bool runLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex) {
  bool ran = false;
  return callLoreChunk(L, lock, offset, tableIndex, 0, ran);
}

bool testLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, bool& value) {
  bool ran = false;
  value = false;
  if (!callLoreChunk(L, lock, offset, tableIndex, 1, ran)) return false;
  if (ran) {
    value = lua_toboolean(L, -1);
    lua_pop(L, 1);
  }
  return true;
}

bool appendLoreChunkText(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, std::string& text) {
  bool ran = false;
  if (!callLoreChunk(L, lock, offset, tableIndex, 1, ran)) return false;
  if (!ran) {
    text += "[error]";
    return true;
  }
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t length = 0;
    const char* piece = lua_tolstring(L, -1, &length);  // a copy on the stack: converting it is harmless
    text.append(piece, length);
  }
  lua_pop(L, 1);
  return true;
}

}  // namespace qv
