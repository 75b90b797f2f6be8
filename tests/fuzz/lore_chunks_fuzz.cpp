// Whole Lore files as the loader takes them, embedded chunks included: the file is read,
// every chunk its entry stream names is compiled from source (compileLoreChunks), and
// readers run the dialogue. Whatever the bytes, no chunk runs as precompiled code of the
// file's own, reads stay inside the pool and steps end. Chunk code is bounded by an
// instruction count, past which the Lore is unloaded.
#include <cstdint>
#include <string>

#include "io/stream.h"
#include "lore_fuzz_run.h"
#include "text/lore_chunks.h"
#include "text/lore_writer.h"

namespace {

// Chunks as the packer writes them: a place line, then the source. A speaker from a chunk,
// a composite line, a condition, a statement that jumps, one chunk without a place line
// and one precompiled chunk (which must be refused).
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
    parts.pool += char(lua.size() & 0xff);
    parts.pool += char(lua.size() >> 8);
    parts.pool += lua;
    return at;
  };
  const int32_t hello = text("Hello"), voice = text("v");
  const int32_t who = chunk("@talk.lore:2\nreturn 'Hero' .. (seen or 0)");
  const int32_t count = chunk("@talk.lore:3\nreturn 40 + 2");
  const int32_t test = chunk("@talk.lore:4\nreturn (seen or 0) < 2");
  const int32_t go = chunk("@talk.lore:5\nseen = (seen or 0) + 1 jump('b')");
  const int32_t plain = chunk("seen = 0");
  const int32_t compiled = chunk(std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\n\x04\x08\x08", 15));
  parts.labels = {"a", "b"};
  parts.voiceNameOffsets = {voice};
  std::string s;
  auto i16 = [&s](int v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
  auto i32 = [&s](int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  s += char(9), i16(plain), s += char(14);  // the prologue at 0
  const int32_t a = int32_t(s.size());
  s += char(4), i16(who), s += char(0), s += char(0), s += char(6), i16(hello);
  s += char(8), s += char(6), i16(hello), s += char(9), i16(count), s += char(0);
  s += char(12), i16(test), i32(a);
  s += char(9), i16(go);
  const int32_t b = int32_t(s.size());
  s += char(6), i16(hello), s += char(9), i16(compiled), s += char(11), i32(a);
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
  return qvfuzz::runLoreReaders(good, data, size, [](qv::LoreData& lore) {
    qv::compileLoreChunks(lore);  // as the loader thread does
  });
}
