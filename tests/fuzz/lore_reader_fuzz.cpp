// Dialogue readers over outside Lore files: whatever the entry stream says, a reader reads
// inside the pool and its steps end. Chunk code is bounded by an instruction count, past
// which the Lore is unloaded.
#include <cstdint>
#include <string>

#include "io/stream.h"
#include "lore_fuzz_run.h"
#include "text/lore_writer.h"

namespace {

// Two labels; a speaker, a voiced line, a composite line with a chunk, a condition, a
// statement that jumps, and a jump back.
std::string goodLore() {
  qv::LoreFileParts parts;
  auto text = [&parts](const std::string& s) {
    const int32_t at = int32_t(parts.pool.size());
    parts.pool += s;
    parts.pool += '\0';
    return at;
  };
  auto chunk = [&parts](const std::string& lua) {
    const int32_t at = int32_t(parts.pool.size());
    parts.pool += char(lua.size());
    parts.pool += char(0);
    parts.pool += lua;
    return at;
  };
  const int32_t hero = text("Hero"), hello = text("Hello"), n = chunk("return 40 + 2"), yes = chunk("return x");
  const int32_t go = chunk("jump('b')"), voice = text("v");
  parts.labels = {"a", "b"};
  parts.voiceNameOffsets = {voice};
  std::string s;
  auto i16 = [&s](int v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
  auto i32 = [&s](int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  s += char(9), i16(chunk("x = true")), s += char(14);  // the prologue at 0
  const int32_t a = int32_t(s.size());
  s += char(2), i16(hero), s += char(0), s += char(0), s += char(6), i16(hello);
  s += char(8), s += char(6), i16(hello), s += char(9), i16(n), s += char(0);
  s += char(12), i16(yes), i32(a);
  s += char(9), i16(go);
  const int32_t b = int32_t(s.size());
  s += char(6), i16(hello), s += char(11), i32(a);
  parts.streamStart = uint32_t(parts.pool.size());
  parts.pool += s;
  parts.streamEnd = uint32_t(parts.pool.size());
  for (int32_t position : {0, a, b}) parts.pool.append(reinterpret_cast<const char*>(&position), 4);
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  qv::writeLoreFile(out, parts);
  return writer->text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string good = goodLore();
  return qvfuzz::runLoreReaders(good, data, size, [](qv::LoreData&) {});
}
