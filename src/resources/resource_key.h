#pragma once
// File keys: resource files are stored under the hash of a kind's key string.

#include <string>
#include <string_view>

namespace qv {

// The CRC-64/ECMA-182 of the text's bytes (polynomial 0x42F0E1EBA9EA3693, most
// significant bit first, initial value 0, no final exclusive-or), written as an unsigned
// decimal number without leading zeros. The packer names archive entries the same way.
std::string hashResourceKey(std::string_view text);

}  // namespace qv
