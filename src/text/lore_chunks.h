#pragma once
// The embedded Lua chunks of a Lore: a uint16 length and that many bytes at a pool
// offset, loaded under the chunk name "=" with the reader table as their globals, and run
// with the Lore's mutex let go. A text chunk's errors read ":1: ..."; a precompiled chunk
// keeps the name it was compiled under, which the packer makes the .lore file and line
// ("lore/intro.lore:12:1: ...").
//
// Every runner returns false when the step must end: the chunk could not be loaded, or
// the Lore's data was gone once the chunk had run. Errors inside a chunk are warnings.

#include <lua.hpp>

#include <cstdint>
#include <string>

#include "text/lore_reader.h"

namespace qv {

// The longest chunk a Lore holds.
inline constexpr uint32_t maxLoreChunkLength = 32767;

// Pushes the chunk at `offset` as a function whose first upvalue (its globals) is the
// table at the absolute `tableIndex`. Precompiled chunks load only from a Lore that came
// from the game's archives. False, with nothing pushed, for a chunk outside the pool or
// one Lua refuses (a warning with Lua's message).
bool loadLoreChunk(lua_State* L, const LoreData& data, int64_t offset, int tableIndex);

// A statement: runs the chunk with no results.
bool runLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex);
// A condition: `value` is the first result read as a boolean; an error counts as false.
bool testLoreChunk(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, bool& value);
// A text producer: appends the first result when it is a string or a number, nothing for
// other values, "[error]" after an error.
bool appendLoreChunkText(lua_State* L, LoreLock& lock, int64_t offset, int tableIndex, std::string& text);

}  // namespace qv
