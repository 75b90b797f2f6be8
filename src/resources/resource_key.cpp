/*
 * Turns a key string into its decimal file key with a CRC computed bytewise from a table built at
 * compile time.
 */
#include "resources/resource_key.h"

#include <array>
#include <cstdint>

namespace qv {
namespace {

constexpr uint64_t crc64Polynomial = 0x42F0E1EBA9EA3693ull;

constexpr std::array<uint64_t, 256> makeCrc64Table() {
  std::array<uint64_t, 256> table{};
  for (uint64_t byte = 0; byte < 256; ++byte) {
    uint64_t crc = byte << 56;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & (1ull << 63)) ? (crc << 1) ^ crc64Polynomial : crc << 1;
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint64_t, 256> crc64Table = makeCrc64Table();

}  // namespace

std::string hashResourceKey(std::string_view text) {
  uint64_t crc = 0;
  // The top byte, mixed with the next character, picks the entry that replaces eight single-bit
  // steps.
  for (unsigned char c : text) crc = (crc << 8) ^ crc64Table[((crc >> 56) ^ c) & 0xFF];
  return std::to_string(crc);
}

}  // namespace qv
