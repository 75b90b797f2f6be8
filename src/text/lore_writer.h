#pragma once
// The writer's side of the Lore file, for the tools that build a game's archives: the
// parts of a file laid out as the loader reads them.

#include <cstdint>
#include <string>
#include <vector>

#include "io/binary_stream.h"

namespace qv {

struct LoreFileGroup {
  int32_t nameOffset = 0;
  uint8_t kindIndex = 0;  // into loreItemKinds
  struct Item {
    int32_t keyOffset = 0;
    int32_t nameOffset = 0;
    bool fileOnly = false;
  };
  std::vector<Item> items;
};

struct LoreFileParts {
  std::string pool;  // strings, chunks, the entry stream and the start table
  std::vector<LoreFileGroup> groups;
  std::vector<std::string> labels;  // label numbers 1, 2, ...
  uint32_t streamStart = 0;
  std::vector<int32_t> voiceNameOffsets;
  uint32_t streamEnd = 0;
};

// False when a count does not fit its field or the pool does not fit its block.
bool writeLoreFile(BinaryStream& out, const LoreFileParts& parts);

}  // namespace qv
