#pragma once
// A cursor over a Lore's entry stream, shared by the readers and by the loader's walk that
// compiles the chunks the stream names, so both take the stream's operands alike.

#include <cstdint>
#include <cstring>

#include "text/lore_file.h"

namespace qv {

// Reads the entry stream's operands; every read fails past the stream's end. Re-seated on
// the data after every call that let go of the Lore's lock.
struct StreamCursor {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  int64_t at = 0;

  void seat(const LoreData& data) {
    bytes = data.entryStream;
    size = data.entryStreamSize;
  }
  bool read(void* out, int64_t count) {
    if (at < 0 || at + count > int64_t(size)) return false;
    std::memcpy(out, bytes + at, size_t(count));
    at += count;
    return true;
  }
  bool byte(int64_t& value) {
    uint8_t b;
    if (!read(&b, 1)) return false;
    value = b;
    return true;
  }
  bool int16(int64_t& value) {
    int16_t v;
    if (!read(&v, 2)) return false;
    value = v;
    return true;
  }
  bool int32(int64_t& value) {
    int32_t v;
    if (!read(&v, 4)) return false;
    value = v;
    return true;
  }
  // The short (int16) or long (int32) form of an operand.
  bool operand(bool wide, int64_t& value) { return wide ? int32(value) : int16(value); }
};

}  // namespace qv
