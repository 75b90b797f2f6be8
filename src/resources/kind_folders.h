#pragma once
// The folder each resource kind loads its files from, given the setup's kind folders.
// The engine installs these at game start and qvpack keys the files it packs with them,
// so a packed file always has the key the engine looks up.

#include <array>
#include <string>
#include <string_view>

namespace qv {

// `kindFolders` in setupKindOrder (each empty or ending in "/"). Materials have no files
// of their own: a non-empty Material folder holds the shapers and painters, and the
// Material kind itself gets the empty folder. Tilesets lie beside the maps (game start
// leaves the tileset kind's folder alone when the Map folder is empty). Other kinds load
// from their own folder; a kind of neither list from none.
std::string kindLoadFolder(std::string_view kind, const std::array<std::string, 9>& kindFolders);

}  // namespace qv
