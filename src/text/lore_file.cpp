/*
 * Loads a Lore: one compressed block becomes the pool, and the fields after it describe what lies
 * where in that pool. readLoreFile checks counts, string offsets and ranges while it reads and
 * gives up with null at the first misfit, so the later steps can use the offsets unchecked.
 * loadLore then compiles the embedded chunks and turns item and voice names into resources,
 * linking those the Lore depends on. The result belongs to the caller until freeLore deletes it.
 */
#include "text/lore_file.h"

#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "io/binary_coding.h"
#include "resources/game_sources.h"
#include "resources/resource_loading.h"
#include "text/lore_chunks.h"
#include "text/languages.h"
#include "text/lore_languages.h"

namespace qv {

// Null for an offset outside the pool or a string with no zero byte before the pool's end, so a
// non-null result can be read as a C string.
const char* LoreData::poolString(int64_t offset) const {
  if (offset < 0 || offset >= int64_t(poolSize)) return nullptr;
  const void* end = std::memchr(pool.get() + offset, 0, poolSize - size_t(offset));
  return end ? reinterpret_cast<const char*>(pool.get() + offset) : nullptr;
}

int32_t LoreData::startPosition(uint32_t languageIndex, uint32_t labelNumber) const {
  // One row per language, each with labelCount + 1 entries because labels count from 1 and number
  // 0 has a column too. With 3 labels, language 2 and label 1 give 2 * 4 + 1 = 9, at byte 36.
  // Nothing is checked here: the caller keeps both indexes in range.
  const size_t index = size_t(languageIndex) * (size_t(labelCount) + 1) + labelNumber;
  int32_t position;
  // Copied bytewise because the table may start at any pool offset, aligned or not.
  std::memcpy(&position, startTable + index * 4, 4);
  return position;
}

std::unique_ptr<LoreData> readLoreFile(BinaryStream& in, uint32_t languageCount) {
  DecodedBlock block = readCompressedBlock(in, loreBlockMask, loreBlockShift, true);
  // poolSize is 32 bits wide, so a larger block would be cut by the cast below.
  if (!block || block.size > UINT32_MAX) return nullptr;
  auto lore = std::unique_ptr<LoreData>(new (std::nothrow) LoreData);
  if (!lore) return nullptr;
  lore->pool = std::move(block.data);
  lore->poolSize = uint32_t(block.size);
  lore->languageCount = languageCount;

  const uint16_t voiceCount = uint16_t(in.readInt16());
  const uint8_t groupCount = in.readByte();
  const uint16_t labelCount = uint16_t(in.readInt16());
  const uint16_t itemCount = uint16_t(in.readInt16());
  if (labelCount > maxLoreLabels) return nullptr;
  lore->labelCount = labelCount;

  // The file's own numbers are checked before anything is sized by them.
  lore->groups.reserve(groupCount);
  lore->items.reserve(itemCount);
  for (uint32_t g = 0; g < groupCount; ++g) {
    LoreGroup group;
    group.nameOffset = in.readInt32();
    group.itemCount = in.readByte();
    const uint8_t kindIndex = in.readByte();
    if (!lore->poolString(group.nameOffset) || kindIndex >= loreItemKinds.size()) return nullptr;
    // Tested before the group's items are read: with itemCount 5, two groups of 3 fail at the
    // second one. Too few items in total are refused after the loop.
    if (lore->items.size() + group.itemCount > itemCount) return nullptr;
    for (uint32_t i = 0; i < group.itemCount; ++i) {
      LoreItem item;
      item.kindIndex = kindIndex;
      item.keyOffset = in.readInt32();
      item.nameOffset = in.readInt32();
      if (!lore->poolString(item.keyOffset) || !lore->poolString(item.nameOffset)) return nullptr;
      lore->items.push_back(item);
    }
    lore->groups.push_back(group);
  }
  if (lore->items.size() != itemCount) return nullptr;
  // The flags follow all the groups as one run in item order, so the items must have been read
  // first.
  for (LoreItem& item : lore->items) item.fileOnly = readBit(in);
  // Labels are numbered from 1 in file order; a name that occurs twice keeps the later number.
  for (uint32_t label = 1; label <= labelCount; ++label) lore->labels[readPackedString(in)] = uint16_t(label);
  const uint32_t streamStart = uint32_t(in.readInt32());
  lore->voiceNameOffsets.reserve(voiceCount);
  for (uint32_t v = 0; v < voiceCount; ++v) {
    const int32_t offset = in.readInt32();
    if (!lore->poolString(offset)) return nullptr;
    lore->voiceNameOffsets.push_back(offset);
  }
  const uint32_t streamEnd = uint32_t(in.readInt32());
  // A file cut short read zeros for what was missing: refused, not trusted.
  if (in.stream->atEnd()) return nullptr;
  // Must come before the table check, whose unsigned poolSize - streamEnd would wrap if the stream
  // ended past the pool. A negative offset in the file has become a huge number and fails here
  // too.
  if (streamStart > streamEnd || streamEnd > lore->poolSize) return nullptr;
  // The start table lies directly behind the entry stream: 3 labels and 2 languages need 4 * 2 * 4
  // = 32 bytes there.
  const uint64_t tableBytes = uint64_t(labelCount + 1) * languageCount * 4;
  if (tableBytes > lore->poolSize - streamEnd) return nullptr;
  // This and startTable point into the pool and stay valid only as long as it does.
  lore->entryStream = lore->pool.get() + streamStart;
  lore->entryStreamSize = streamEnd - streamStart;
  lore->startTable = lore->pool.get() + streamEnd;
  return lore;
}

std::string loreFileName(const std::string& keyInput, Resource*) {
  // The language list is part of the key, so setGameLanguages must have run before a key is made.
  return loreKeyString(gameLanguages.keyBaseString, keyInput);
}

std::string loreKeyString(std::string_view keyBase, std::string_view keyInput) {
  std::string key(keyBase);
  key += loreKeySalt;
  key += keyInput;
  return key;
}

void* loadLore(const std::string& fileKey, Resource* resource) {
  Stream* file = openGameFile(fileKey);
  if (isNullStream(file)) return nullptr;
  BinaryStream in(file);
  std::unique_ptr<LoreData> lore = readLoreFile(in, loreLanguageCount());
  if (!lore) return nullptr;
  if (const size_t precompiled = compileLoreChunks(*lore); precompiled > 0 && resource != nullptr)
    // Each of its chunks would only say Lua's "attempt to load a binary chunk" as it ran.
    logMessage("WARNING",
               "WARNING: Lore '" + resource->canonicalName + "' was packed by an older qvpack and must be packed " +
                   "again: " + std::to_string(precompiled) + (precompiled == 1 ? " chunk is" : " chunks are") +
                   " precompiled Lua, which this engine does not run",
               LogLevel::Warning);
  for (LoreItem& item : lore->items) {
    // File-only items get their resource entry as well; they just add no dependency.
    item.resource = findOrCreateResource(loreItemKinds[item.kindIndex], lore->poolString(item.nameOffset));
    // A soft link: the resource loads on its own, the Lore does not wait for it.
    if (!item.fileOnly) addDependency(resource, item.resource);
  }
  lore->voiceClips.reserve(lore->voiceNameOffsets.size());
  for (int32_t offset : lore->voiceNameOffsets) {
    Resource* voice = findOrCreateResource("Audio", std::string(lore->poolString(offset)) + std::string(loreVoiceSetting));
    // Pushed in the order of voiceNameOffsets, so one index fits both lists.
    lore->voiceClips.push_back(voice);
    addDependency(resource, voice);
  }
  return lore.release();
}

void freeLore(void* data) { delete static_cast<LoreData*>(data); }

void registerLoreKind() { registerResourceKind("Lore", loreFileName, loadLore, freeLore); }

}  // namespace qv
