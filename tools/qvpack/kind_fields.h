#pragma once
// Field readers shared by the kind packers that read source files: each refuses bad
// input with the description's path and the field.

#include <filesystem>
#include <set>
#include <string>

#include "kinds.h"

namespace qvpack {

// A non-empty string field without zero bytes.
std::string requiredText(const KindInput& input, const char* name);
// A string field that is not empty (zero bytes allowed), refused as "expected a
// non-empty string" otherwise.
std::string nonEmptyString(const KindInput& input, const char* name);
// requiredText when present; `fallback` when absent.
std::string optionalText(const KindInput& input, const char* name, const std::string& fallback);
// Refuses every member of the entry not in `known`.
void refuseUnknownFields(const KindInput& input, const std::set<std::string>& known);
// The bytes of a source file named relative to the game folder (or absolute).
std::string readSourceFile(const KindInput& input, const std::string& field, const std::string& source);
// The LZ4 block of the engine's resource files: a header whose (h & mask) >> shift counts
// the bytes of the unpacked size, then the block.
std::string compressedFile(const KindInput& input, const std::string& data, uint8_t mask, uint8_t shift);

}  // namespace qvpack
