#pragma once
// Lua texts that the engine carries in itself (the vector metatable, the sandbox, the
// class chunk, other subsystems' small chunks).

#include <lua.hpp>

#include <cstddef>
#include <string_view>

namespace qv {

// Loads `text` (source or precompiled) under the chunk name "=[" + name + "]", so its
// errors begin with "[name]:", and calls it with the `nargs` values the caller pushed.
// On success the `nresults` results stay pushed. On a load or run failure the error is
// logged as a warning and popped; when loading fails the arguments stay where they were.
//
// `mode` is Lua's load mode: null accepts text and precompiled chunks alike, "t" text
// only. Precompiled Lua is not checked by the loader and can corrupt memory, so a chunk
// read from a folder that a player can write to (a directory game source, the save
// folder) must be loaded with "t".
void runBuiltinChunk(lua_State* L, const char* text, size_t length, std::string_view name,
                     int nargs, int nresults, const char* mode = nullptr);

inline void runBuiltinChunk(lua_State* L, std::string_view text, std::string_view name,
                            int nargs, int nresults, const char* mode = nullptr) {
  runBuiltinChunk(L, text.data(), text.size(), name, nargs, nresults, mode);
}

}  // namespace qv
