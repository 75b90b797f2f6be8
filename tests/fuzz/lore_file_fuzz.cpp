// readLoreFile over outside bytes: every offset the loader keeps must lie in the pool.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "io/stream.h"
#include "text/lore_file.h"
#include "text/lore_writer.h"

namespace {

// Writes one small valid Lore file, patches or replaces it with the input, and loads it for two
// languages. When the load succeeds, the strings, start positions and last stream byte that the
// loaded record refers to are read directly, so a bad offset the loader kept leads to a bad read
// here.
std::string goodLore() {
  qv::LoreFileParts parts;
  // The explicit length keeps the embedded NULs. The strings start at 0, 5, 10 and 19, which are
  // the offsets used for the group, its items and the voice name below.
  parts.pool = std::string("talk\0face\0hero.png\0line1\0", 25);
  parts.groups = {{0, 2, {{5, 10, false}, {5, 10, true}}}};
  parts.labels = {"start", "end"};
  parts.voiceNameOffsets = {19};
  parts.streamStart = uint32_t(parts.pool.size());
  parts.pool += std::string("\x06\x00\x00\xff", 4);
  parts.streamEnd = uint32_t(parts.pool.size());
  // Two languages with two labels need 2 * (2 + 1) = 6 positions, the count the loop over
  // startPosition reads back.
  for (int32_t position : {0, 0, 3, 0, 0, -1}) parts.pool.append(reinterpret_cast<const char*>(&position), 4);
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  qv::writeLoreFile(out, parts);
  return writer->text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string good = goodLore();
  // The comma expression gives the static a value, so the log is silenced just once, before the
  // first load.
  static const bool quiet = (qvfuzz::quietLog(), true);
  (void)quiet;
  const std::string file = qvfuzz::fileFromInput(good, data, size);
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  std::unique_ptr<qv::LoreData> lore = qv::readLoreFile(in, 2);
  if (!lore) return 0;
  // Touch everything a reader may read without further checks.
  size_t sum = 0;
  // strlen runs to the next NUL, so an offset inside the pool is not enough: the string must end
  // there too.
  for (const qv::LoreGroup& group : lore->groups) sum += std::strlen(lore->poolString(group.nameOffset));
  for (const qv::LoreItem& item : lore->items)
    sum += std::strlen(lore->poolString(item.keyOffset)) + std::strlen(lore->poolString(item.nameOffset));
  for (int32_t offset : lore->voiceNameOffsets) sum += std::strlen(lore->poolString(offset));
  for (uint32_t language = 0; language < 2; ++language)
    for (uint32_t label = 0; label <= lore->labelCount; ++label) sum += uint32_t(lore->startPosition(language, label));
  if (lore->entryStreamSize) sum += lore->entryStream[lore->entryStreamSize - 1];
  // Storing the sum in a volatile keeps the compiler from dropping the reads above.
  volatile size_t keep = sum;
  (void)keep;
  return 0;
}
