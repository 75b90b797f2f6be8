/*
 * Finds the function that packs a kind by its name, and turns resource names into numeric file
 * keys: a packer puts its kind's prefix before what kindKeyInput returns and hands the whole to
 * fileKeyOf.
 */
#include "kinds.h"

#include <utility>

#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"

namespace qvpack {
namespace {

struct KindEntry {
  std::string_view kind;
  KindPacker packer;
};

// One line per kind qvpack has been taught.
const std::vector<KindEntry>& kindTable() {
  static const std::vector<KindEntry> table = {
      {"Script", packScript},
      {"Font", packFont},
      {"Map", packMap},
      {"Shaper", packShaper},
      {"Painter", packPainter},
      {"Audio", packAudio},
      {"Material", packMaterial},
      {"Image", packImage},
      {"Lore", packLore},
  };
  return table;
}

}  // namespace

KindPacker findKindPacker(std::string_view kind) {
  for (const KindEntry& entry : kindTable())
    if (entry.kind == kind) return entry.packer;
  // An unknown kind gives null, which the caller must test before calling.
  return nullptr;
}

std::string kindKeyInput(const std::string& kindFolder, const std::string& name) {
  Json::Value settings;  // the settings do not change the key
  return qv::resourceKeyInput(qv::splitResourceName(name, settings), kindFolder);
}

// The hash comes as text and is read as a decimal number.
uint64_t fileKeyOf(std::string_view keyString) { return std::stoull(qv::hashResourceKey(keyString)); }

}  // namespace qvpack
