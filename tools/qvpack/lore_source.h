#pragma once
// The readable dialogue source of a Lore (a .lore text file) and its compilation into the
// parts of a Lore file: the pool, the entry stream of every language, the labels, the
// voice-over clips and the resource groups. The format is described in kind_lore.cpp.

#include <string>
#include <vector>

#include "text/lore_writer.h"

namespace qvpack {

// A resource the dialogue names (an item, a file or a voice clip), as the engine's
// loader will look it up, and the line that names it as written.
struct LoreNamedResource {
  std::string kind, name;
  int line = 0;
  std::string how;
};

// Compiles `source` for a game of `languages`, the list as setupLanguageList gives it
// (game_setup.h): one row of start positions per entry. Refuses
// bad input through refuse(), naming `descriptionFile` and "<field>: <sourceName> line N".
// The resources the source names are added to `named`, for the check once the game is
// packed.
qv::LoreFileParts compileLoreSource(const std::string& source, const std::vector<std::string>& languages,
                                    const std::string& descriptionFile, const std::string& field,
                                    const std::string& sourceName, std::vector<LoreNamedResource>& named);

}  // namespace qvpack
