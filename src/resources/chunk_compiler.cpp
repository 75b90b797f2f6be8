/*
 * Parses source text in a Lua state made at the first compile and reused by later ones, then dumps
 * the parsed function, without running it, into a string.
 */
#include "resources/chunk_compiler.h"

namespace qv {
namespace {

// Lua may hand over the chunk in several pieces, so each is appended; returning 0 lets the dump go
// on.
int appendBytes(lua_State*, const void* bytes, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return 0;
}

}  // namespace

ChunkCompiler::~ChunkCompiler() {
  if (L_) lua_close(L_);
}

bool ChunkCompiler::compile(const char* text, size_t length, const std::string& chunkName, std::string& out,
                            std::string& error) {
  out.clear();
  error.clear();
  if (!L_) L_ = luaL_newstate();
  if (!L_) return false;
  bool compiled = false;
  try {
    if (luaL_loadbufferx(L_, text, length, chunkName.c_str(), "t") == LUA_OK) {
      lua_dump(L_, appendBytes, &out, 0);  // with debug information: errors keep their lines
      compiled = true;
    } else {
      const char* message = lua_tostring(L_, -1);
      error = message ? message : "";
    }
  } catch (...) {  // a memory error of this state's own
    out.clear();
    error.clear();
    compiled = false;
  }
  // Drops the function or message left on the stack, which would otherwise pile up in the reused
  // state.
  lua_settop(L_, 0);
  return compiled;
}

ChunkCompiler& threadChunkCompiler() {
  thread_local ChunkCompiler compiler;
  return compiler;
}

}  // namespace qv
