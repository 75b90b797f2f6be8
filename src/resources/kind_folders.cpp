/*
 * Picks the folder a kind loads from, testing the exceptions for materials and tilesets before
 * looking up the kind's own slot.
 */
#include "resources/kind_folders.h"

#include "resources/game_setup.h"

namespace qv {
namespace {

// Positions in setupKindOrder.
constexpr size_t kMapFolder = 3, kMaterialFolder = 4;

const std::string* ownFolder(std::string_view kind, const std::array<std::string, 9>& kindFolders) {
  for (size_t i = 0; i < setupKindOrder.size(); ++i)
    if (setupKindOrder[i] == kind) return &kindFolders[i];
  return nullptr;
}

}  // namespace

std::string kindLoadFolder(std::string_view kind, const std::array<std::string, 9>& kindFolders) {
  const std::string& materialFolder = kindFolders[kMaterialFolder];
  // With an empty Material folder the three kinds below get no special treatment and go on to the
  // ordinary lookup.
  if (!materialFolder.empty()) {
    if (kind == "Shaper" || kind == "Painter") return materialFolder;
    if (kind == "Material") return "";
  }
  if (kind == "Tileset") return kindFolders[kMapFolder];
  const std::string* own = ownFolder(kind, kindFolders);
  return own ? *own : std::string();
}

}  // namespace qv
