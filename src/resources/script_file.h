#pragma once
// The Script resource file: one compressed block (the size header's byte count in the
// top three bits of the first byte) holding, for each kind in scriptDependencyKinds, a
// count byte and that many packed-string resource names, then the Lua chunk.
// The engine reads it; the packer writes it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/binary_stream.h"

namespace qv {

inline constexpr std::array<std::string_view, 9> scriptDependencyKinds = {
    "Script", "Audio", "Image", "Map", "Material", "Painter", "Shaper", "Font", "Lore"};
inline constexpr uint8_t scriptBlockMask = 0xE0;
inline constexpr uint8_t scriptBlockShift = 5;
inline constexpr size_t maxScriptDependenciesPerKind = 255;

// The names a script lists, one list per kind in scriptDependencyKinds order.
using ScriptDependencies = std::array<std::vector<std::string>, scriptDependencyKinds.size()>;

// Reads the nine lists from a decompressed block; `chunkOffset` is where the chunk
// starts. False when the lists run past the block's end.
bool readScriptDependencies(const uint8_t* block, uint64_t size, ScriptDependencies& lists,
                            uint64_t& chunkOffset);

// Writes a whole Script file. False when a list holds more than 255 names or the block
// is too large to compress.
bool writeScriptFile(BinaryStream& out, const ScriptDependencies& lists, std::string_view chunk);

}  // namespace qv
