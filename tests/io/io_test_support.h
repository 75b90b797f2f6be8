#pragma once
// Small helpers of the file tests: bytes from hex text and memory streams.

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "support/log_capture.h"

namespace qvtest {

inline std::string hexBytes(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A BinaryStream reading a copy of `bytes`.
struct MemoryInput {
  explicit MemoryInput(const std::string& bytes) : copy(bytes), in(new qv::MemoryReader(
      reinterpret_cast<const uint8_t*>(copy.data()), copy.size(), false)) {}
  std::string copy;
  qv::BinaryStream in;
};

// A BinaryStream collecting what is written.
struct MemoryOutput {
  MemoryOutput() : writer(new qv::MemoryWriter), out(writer) {}
  std::string text() const { return writer->text(); }
  qv::MemoryWriter* writer;
  qv::BinaryStream out;
};

}  // namespace qvtest
