#pragma once
// Fuzz inputs either stand for themselves or patch a valid file: the formats begin with
// checks random bytes rarely pass, so most inputs edit a good file instead.
//   first byte odd:  the rest of the input is the file
//   first byte even: bytes 1-2 cut the good file to that length (when bit 1 is set),
//                    then every three bytes set position (16 bits) to a value

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/log.h"

namespace qvfuzz {

inline std::string fileFromInput(const std::string& good, const uint8_t* data, size_t size) {
  if (size == 0) return good;
  if (data[0] & 1) return std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file = good;
  size_t i = 1;
  if (size >= 3) {
    size_t cut = size_t(data[1]) | size_t(data[2]) << 8;
    if ((data[0] & 2) && cut < file.size()) file.resize(cut);
    i = 3;
  }
  for (; i + 3 <= size && !file.empty(); i += 3) {
    size_t position = size_t(data[i]) | size_t(data[i + 1]) << 8;
    file[position % file.size()] = char(data[i + 2]);
  }
  return file;
}

// The engine logs its refusals; the fuzzer has no use for them.
inline void quietLog() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  qv::setLogStream(sink);
}

}  // namespace qvfuzz
