#include "text/lore_chunks.h"

#include <cstring>

#include "core/log.h"
#include "resources/chunk_compiler.h"
#include "script/protected_call.h"
#include "text/lore_opcodes.h"
#include "text/lore_stream_cursor.h"

namespace qv {
namespace {

// The chunk's bytes at `offset`, or false when its length field or its bytes leave the pool.
bool chunkAt(const LoreData& data, int64_t offset, const char*& bytes, uint32_t& length) {
  if (offset < 0 || offset + 2 > int64_t(data.poolSize)) return false;
  const uint8_t* at = data.pool.get() + offset;
  length = uint32_t(at[0]) | uint32_t(at[1]) << 8;
  if (length > maxLoreChunkLength || offset + 2 + length > int64_t(data.poolSize)) return false;
  bytes = reinterpret_cast<const char*>(at + 2);
  return true;
}

// Splits off the place line: "@<file>:<line>" up to the first line feed names the chunk.
std::string chunkNameOf(const char*& code, uint32_t& length) {
  if (length == 0 || code[0] != '@') return "=";
  const void* feed = std::memchr(code, '\n', length);
  const uint32_t nameLength = feed ? uint32_t(static_cast<const char*>(feed) - code) : length;
  std::string name(code, nameLength);
  const uint32_t skipped = feed ? nameLength + 1 : nameLength;
  code += skipped;
  length -= skipped;
  return name;
}

bool compileChunk(const LoreData& data, int64_t offset, LoreCompiledChunk& compiled, bool& precompiled) {
  const char* code = nullptr;
  uint32_t length = 0;
  if (!chunkAt(data, offset, code, length)) return false;
  const std::string name = chunkNameOf(code, length);
  // What an older packer stored: Lua's own compilation, which is refused like any other.
  precompiled = length >= sizeof(LUA_SIGNATURE) - 1 && std::memcmp(code, LUA_SIGNATURE, sizeof(LUA_SIGNATURE) - 1) == 0;
  return threadChunkCompiler().compile(code, length, name, compiled.code, compiled.error) || !compiled.error.empty();
}

// Reads the entry stream's instructions in order, as a reader would meet them one after
// another, and hands every chunk operand to `chunk`. Stops at the stream's end or at an
// instruction cut off by it.
template <class ChunkFn>
void forEachChunkOperand(const LoreData& data, ChunkFn chunk) {
  StreamCursor cursor;
  cursor.seat(data);
  int64_t opcode = 0, operand = 0;
  while (cursor.byte(opcode)) {
    const LoreOp op = LoreOp(opcode);
    switch (op) {
      case LoreOp::Voice8:
      case LoreOp::Voice16:
        if (!(op == LoreOp::Voice16 ? cursor.int16(operand) : cursor.byte(operand))) return;
        break;
      case LoreOp::Speaker:
      case LoreOp::SpeakerWide:
      case LoreOp::Line:
      case LoreOp::LineWide:
        if (!cursor.operand(op == LoreOp::SpeakerWide || op == LoreOp::LineWide, operand)) return;
        break;
      case LoreOp::SpeakerChunk:
      case LoreOp::SpeakerChunkWide:
      case LoreOp::Statement:
      case LoreOp::StatementWide:
        if (!cursor.operand(op == LoreOp::SpeakerChunkWide || op == LoreOp::StatementWide, operand)) return;
        chunk(operand);
        break;
      case LoreOp::Composite:
        for (;;) {
          int64_t piece = 0;
          if (!cursor.byte(piece)) return;
          const LoreOp kind = LoreOp(piece);
          if (kind == LoreOp::Line || kind == LoreOp::LineWide) {
            if (!cursor.operand(kind == LoreOp::LineWide, operand)) return;
          } else if (kind == LoreOp::Statement || kind == LoreOp::StatementWide) {
            if (!cursor.operand(kind == LoreOp::StatementWide, operand)) return;
            chunk(operand);
          } else {
            break;
          }
        }
        break;
      case LoreOp::Jump:
        if (!cursor.int32(operand)) return;
        break;
      case LoreOp::Condition:
      case LoreOp::ConditionWide:
        if (!cursor.operand(op == LoreOp::ConditionWide, operand)) return;
        chunk(operand);
        if (!cursor.int32(operand)) return;
        break;
      default:
        break;  // an end: one byte
    }
  }
}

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

size_t compileLoreChunks(LoreData& data) {
  size_t precompiledChunks = 0;
  forEachChunkOperand(data, [&](int64_t offset) {
    if (data.compiledChunks.count(offset)) return;
    LoreCompiledChunk compiled;
    bool precompiled = false;
    if (compileChunk(data, offset, compiled, precompiled)) data.compiledChunks.emplace(offset, std::move(compiled));
    if (precompiled) ++precompiledChunks;
  });
  return precompiledChunks;
}

bool loadLoreChunk(lua_State* L, const LoreData& data, int64_t offset, int tableIndex) {
  auto found = data.compiledChunks.find(offset);
  if (found != data.compiledChunks.end()) {
    if (!found->second.error.empty()) {
      logMessage("WARNING", found->second.error, LogLevel::Warning);
      return false;
    }
    // The engine's own compilation of the chunk's source, made by the loader.
    if (luaL_loadbufferx(L, found->second.code.data(), found->second.code.size(), "=", "b") != LUA_OK) {
      logLuaError(L);
      return false;
    }
  } else {
    const char* code = nullptr;
    uint32_t length = 0;
    if (!chunkAt(data, offset, code, length)) return false;
    const std::string name = chunkNameOf(code, length);
    if (luaL_loadbufferx(L, code, length, name.c_str(), "t") != LUA_OK) {
      logLuaError(L);
      return false;
    }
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
