#pragma once
// Compiles the Lua source of a game file on the thread that loads it, in a Lua state of
// that thread's own, so the game thread only loads the result. Only source is accepted:
// Lua does not verify a precompiled chunk, and a damaged or crafted one can crash the
// engine or reach past the sandbox, so bytes from a file never run as one. What comes
// out is the engine's own compilation of text it has just parsed, and only that is
// loaded as precompiled.

#include <lua.hpp>

#include <cstddef>
#include <string>

namespace qv {

class ChunkCompiler {
 public:
  ChunkCompiler() = default;
  ~ChunkCompiler();
  ChunkCompiler(const ChunkCompiler&) = delete;
  ChunkCompiler& operator=(const ChunkCompiler&) = delete;

  // Compiles `text` under `chunkName` (Lua's form: "=..." or "@..."). True with the
  // compiled chunk, debug information kept, in `out`; false with Lua's message in `error`
  // when it does not compile (a precompiled chunk among them), or with `error` empty
  // when Lua had no memory for it.
  bool compile(const char* text, size_t length, const std::string& chunkName, std::string& out, std::string& error);

 private:
  lua_State* L_ = nullptr;
};

// The compiler of the calling thread.
ChunkCompiler& threadChunkCompiler();

}  // namespace qv
