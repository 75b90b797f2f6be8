#pragma once
// Game files that are one compressed block (maps, tilesets, fonts, shaders): the file is
// opened, its block read and the file closed again in one place.

#include <cstdint>
#include <string>

#include "io/binary_coding.h"

namespace qv {

// The block of game file `fileKey` in the coding of readCompressedBlock; empty when the
// file is missing or its block is damaged. `found`, when given, tells the two apart.
DecodedBlock readGameFileBlock(const std::string& fileKey, uint8_t mask, uint8_t shift, bool* found = nullptr);

}  // namespace qv
