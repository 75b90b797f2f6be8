#pragma once
// Collide types and collide names: the names scripts give collision filters instead of
// bits. A collide type (any case; stored upper-cased) becomes one category bit on first
// use; a collide name (case-sensitive) becomes a group number. Both tables grow for the
// life of the process and never change what they handed out. Game thread only.

#include <chipmunk/chipmunk.h>

#include <cstdint>
#include <string_view>

namespace qv {

constexpr uint32_t kAllCollideBits = 0xffffffffu;

// The category mask of a text of collide-type names split on blanks, "|", "," and ";":
// "ALL" gives every bit and "NONE" none, each ending the text; a new name takes the next
// bit (after bit 31, bit 0 again).
uint32_t parseCollideTypes(std::string_view text);

// The group of a collide name: 0 for the empty name, a new number (from 1) for a new one.
uintptr_t collideGroupId(std::string_view name);

// Forgets both tables (tests).
void resetCollideNames();

bool filtersWouldCollide(const cpShapeFilter& a, const cpShapeFilter& b);

}  // namespace qv
