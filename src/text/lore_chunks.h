#pragma once
// The embedded Lua chunks of a Lore: a uint16 length and that many bytes at a pool
// offset, run with the reader table as their globals and with the Lore's mutex let go.
//
// A chunk is Lua source, and only source: Lua does not verify a precompiled chunk, so a
// damaged or crafted Lore must not be able to hand it one. The packer begins a chunk with
// a line "@<file>:<line>", the .lore file and line it came from, which becomes the chunk
// name (a warning then reads "lore/intro.lore:12:1: ..."); the rest is the code. A chunk
// without that line is compiled under the name "=" (":1: ..."). The loader thread compiles
// every chunk its entry stream names (compileLoreChunks), so the game thread loads the
// engine's own compilation.
//
// Every runner returns false when the step must end: the chunk could not be loaded, or
// the Lore's data was gone once the chunk had run. Errors inside a chunk are warnings.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/lore_reader.h"

namespace qv {

// The longest chunk a Lore holds.
inline constexpr uint32_t maxLoreChunkLength = 32767;

// Compiles every chunk that the entry stream's instructions name, read in order from the
// stream's start, into `compiledChunks` (a chunk that does not compile keeps Lua's
// message). Runs on the loader thread; touches no other Lua state. Returns how many of
// the chunks were precompiled Lua, as packers before the source chunks stored them.
size_t compileLoreChunks(LoreData& data);

// Pushes the chunk at `offset` as a function whose first upvalue (its globals) is the
// table at the absolute `tableIndex`. False, with nothing pushed, for a chunk outside the
// pool or one that does not compile as source (a warning with Lua's message).
bool loadLoreChunk(lua_State* L, const LoreData& data, int64_t offset, int tableIndex);

// A statement: runs the chunk with no results.
bool runLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex);
// A condition: `value` is the first result read as a boolean; an error counts as false.
bool testLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, bool& value);
// A text producer: appends the first result when it is a string or a number, nothing for
// other values, "[error]" after an error.
bool appendLoreChunkText(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, std::string& text);

}  // namespace qv
