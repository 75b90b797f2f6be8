#pragma once
// The Lore resource kind: a piece of dialogue for every language of the game, as one pool
// of strings, embedded chunks and the entry stream, with the labels a reader jumps to,
// the voice-over clips and groups of other resources that the dialogue's chunks use.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/binary_stream.h"
#include "resources/game_setup.h"
#include "resources/resource_registry.h"

namespace qv {

// The pool block's header: bits 5 to 7 count the bytes of each size.
inline constexpr uint8_t loreBlockMask = 0xE0;
inline constexpr uint8_t loreBlockShift = 5;
// Comes between the languages and the name in a Lore file's key text.
inline constexpr std::string_view loreKeySalt = "QvLore5x1Dlg==";  // 14 characters
inline constexpr size_t maxLoreLabels = 65534;
// Added to a voice clip's name: voice-overs stream rather than load whole.
inline constexpr std::string_view loreVoiceSetting = "{\"stream\":true}";
// Kind indexes of group items, as the files number them: the setup's kind order.
inline constexpr const auto& loreItemKinds = setupKindOrder;

struct LoreGroup {
  int32_t nameOffset = 0;
  uint8_t itemCount = 0;
};

struct LoreItem {
  Resource* resource = nullptr;
  int32_t keyOffset = 0;
  bool fileOnly = false;
  // As read, before the resources are found.
  uint8_t kindIndex = 0;
  int32_t nameOffset = 0;
};

// One embedded chunk as the loader compiled it: the engine's own compilation, or the
// message of a chunk that does not compile.
struct LoreCompiledChunk {
  std::string code;
  std::string error;
};

struct LoreData {
  std::map<std::string, uint16_t> labels;  // name -> label number 1..count
  std::unique_ptr<uint8_t[]> pool;
  uint32_t poolSize = 0;
  const uint8_t* entryStream = nullptr;  // pool + stream start
  uint32_t entryStreamSize = 0;
  const uint8_t* startTable = nullptr;  // pool + stream end: uint32 entries
  std::vector<Resource*> voiceClips;
  std::vector<int32_t> voiceNameOffsets;  // as read
  std::vector<LoreGroup> groups;
  std::vector<LoreItem> items;
  uint16_t labelCount = 0;   // labels in the file (a row is labelCount + 1 wide)
  uint32_t languageCount = 0;
  // The embedded chunks the entry stream names, compiled by the loader thread from their
  // source, by pool offset (compileLoreChunks). A chunk missing here is compiled when it
  // runs.
  std::unordered_map<int64_t, LoreCompiledChunk> compiledChunks;

  // The NUL-terminated pool string at `offset`, or null when it does not lie inside.
  const char* poolString(int64_t offset) const;
  // The start-table entry of a language and a label number (0 = the prologue).
  int32_t startPosition(uint32_t languageIndex, uint32_t labelNumber) const;
};

// Reads a Lore file for a game of `languageCount` languages, checking every count,
// offset, index and string against the pool; null when the file breaks any of them.
// Resources are not looked up here.
std::unique_ptr<LoreData> readLoreFile(BinaryStream& in, uint32_t languageCount);

// The key text: the game's keyBaseString, the salt, then the key input.
std::string loreFileName(const std::string& keyInput, Resource* resource);
// The same for a given key base string (languageKeyBase), for the tools.
std::string loreKeyString(std::string_view keyBase, std::string_view keyInput);
void* loadLore(const std::string& fileKey, Resource* resource);
void freeLore(void* data);
void registerLoreKind();

}  // namespace qv
