/*
 * Turns the names scripts use into the numbers Chipmunk's shape filters compare, and tests two
 * such filters against each other. Both name lookups work on one pair of tables, created on first
 * use and kept between calls, so the number a new name gets depends on how many came before it.
 * The filter test reads its two arguments and does not touch the tables.
 */
#include "physics/collide_filters.h"

#include <map>
#include <string>

namespace qv {
namespace {

struct CollideNames {
  std::map<std::string, uint32_t, std::less<>> CollideTypeTable;
  uint32_t nextBit = 1;
  std::map<std::string, uintptr_t, std::less<>> CollideGroupTable;
  // Starts at 1 because 0 means no group, both for the empty name and in filtersWouldCollide.
  uintptr_t nextGroup = 1;
};

CollideNames& collideNames() {
  static CollideNames names;
  return names;
}

bool isSeparator(char c) {
  switch (c) {
    case ' ': case '\n': case '\r': case '\t': case '\v': case '\f': case '|': case ',': case ';':
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t parseCollideTypes(std::string_view text) {
  CollideNames& names = collideNames();
  uint32_t result = 0;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSeparator(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !isSeparator(text[at])) ++at;
    if (at == start) break;
    std::string piece(text.substr(start, at - start));
    for (char& c : piece)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (piece == "ALL") return kAllCollideBits;
    // Drops the bits gathered so far: "a|NONE|b" gives 0, though A keeps its bit in the table and
    // B is not entered.
    if (piece == "NONE") return 0;
    auto found = names.CollideTypeTable.find(piece);
    if (found == names.CollideTypeTable.end()) {
      found = names.CollideTypeTable.emplace(std::move(piece), names.nextBit).first;
      // The 33rd name shares bit 0 with the first, and so on: without a report.
      names.nextBit = names.nextBit == 0x80000000u ? 1u : names.nextBit << 1;
    }
    result |= found->second;
  }
  return result;
}

uintptr_t collideGroupId(std::string_view name) {
  if (name.empty()) return 0;
  CollideNames& names = collideNames();
  auto found = names.CollideGroupTable.find(name);
  if (found != names.CollideGroupTable.end()) return found->second;
  const uintptr_t group = names.nextGroup++;
  names.CollideGroupTable.emplace(std::string(name), group);
  return group;
}

void resetCollideNames() { collideNames() = CollideNames{}; }

bool filtersWouldCollide(const cpShapeFilter& a, const cpShapeFilter& b) {
  if (a.group == b.group && a.group != 0) return false;
  // Both sides must accept: categories 1 with mask 2 against categories 2 with mask 4 fails, as 1
  // & 4 is 0.
  return (a.categories & b.mask) != 0 && (b.categories & a.mask) != 0;
}

}  // namespace qv
