// The Map kind: a map of the Tiled editor saved as JSON (.tmj) becomes one Map resource
// file and one Tileset resource file per tileset it uses (tiled_map.h tells the mapping).
//
// An entry of kinds.Map.resources:
//   {"name": "island", "source": "maps/island.tmj"}
// Tilesets are named after their .tsj file (without extension) or, when embedded, after
// their own name; they go into the Map kind's folder. The images the tilesets and image
// layers name are Image resources of the game named by their file names: pack them with
// the Image kind (a map naming an image the game does not pack is refused).

#include <cstdint>
#include <cstdio>

#include "kind_fields.h"
#include "maps/map_kinds.h"
#include "pack_error.h"
#include "tiled_map.h"

namespace qvpack {
namespace {

// Several maps may share a tileset: the same file is packed once; two different
// tilesets under one name are refused.
void addOnce(std::vector<PackedFile>& out, PackedFile file, const KindInput& input, const std::string& name) {
  for (const PackedFile& packed : out) {
    if (packed.key != file.key) continue;
    if (packed.bytes == file.bytes) return;
    refuse(input.descriptionFile, input.field, "two different tilesets are named '" + name + "'");
  }
  out.push_back(std::move(file));
}

// The video memory a map's chunk images take once rendered: 16 bytes a pixel (four
// float channels). Past a gigabyte the game's start waits long for them and a device may
// not hold them: the packer says so, with the ways out a game has (a map opened without
// its chunk images draws no layer, and no call reads a layer's cells); the map still packs.
constexpr uint64_t chunkMemoryWarning = uint64_t(1) << 30;

void warnOfChunkMemory(const KindInput& input, const std::string& sourceName, const qv::MapSource& map) {
  uint64_t bytes = 0;
  for (const qv::MapSourceGrid& grid : map.grids) bytes += uint64_t(grid.chunkWidth) * grid.chunkHeight * 16;
  if (bytes <= chunkMemoryWarning) return;
  std::fprintf(stderr,
               "qvpack: WARNING: %s: %s.source: %s: its %zu chunk images take %llu MB of video memory (16 bytes a "
               "pixel), more than 1 GB; the game's start waits while they render. Split it into several smaller "
               "maps, or give it fewer tile layers: each tile layer renders images as large as the map.\n",
               input.descriptionFile.c_str(), input.field.c_str(), sourceName.c_str(), map.grids.size(),
               (unsigned long long)((bytes + (1u << 20) - 1) >> 20));
}

}  // namespace

void packMap(const KindInput& input, std::vector<PackedFile>& out) {
  refuseUnknownFields(input, {"name", "source"});
  const std::string name = requiredText(input, "name");
  if (name.find('{') != std::string::npos) refuse(input.descriptionFile, input.field + ".name", "give the plain name");
  const std::string sourceName = requiredText(input, "source");
  const std::string field = input.field + ".source";
  const TiledFiles files = [&](const std::string& path) { return readSourceFile(input, field, path); };
  TiledMap tiled = convertTiledMap(input, sourceName, files(sourceName), files,
                                   input.context ? &input.context->imageNames : nullptr);

  // What the file properties name is proved to exist once the whole game is packed.
  if (input.context)
    for (size_t i = 0; i < tiled.map.refs.size(); ++i)
      input.context->namedResources.push_back(
          {tiled.map.refs[i].kind, tiled.map.refs[i].name, field + ": " + sourceName + ": " + tiled.refPlaces[i],
           "the file property names " + tiled.map.refs[i].kind + " '" + tiled.map.refs[i].name + "'"});
  // A class whose Script the game lacks would make blobs of nothing when the map runs.
  if (input.context)
    for (const TiledClass& named : tiled.classes)
      input.context->namedResources.push_back({"Script", named.name, field + ": " + sourceName + ": " + named.place,
                                               "the class names Script '" + named.name + "'"});

  for (const std::string& warning : tiled.warnings)
    std::fprintf(stderr, "qvpack: WARNING: %s: %s.source: %s: %s.\n", input.descriptionFile.c_str(), input.field.c_str(),
                 sourceName.c_str(), warning.c_str());
  warnOfChunkMemory(input, sourceName, tiled.map);
  std::string block;
  if (!qv::writeMapBlock(tiled.map, block))
    refuse(input.descriptionFile, input.field + ".source", "the map is too large for a Map file");
  out.push_back(PackedFile{fileKeyOf(qv::mapKeyString(kindKeyInput(input.kindFolder, name))),
                           compressedFile(input, block, qv::mapBlockMask, qv::mapBlockShift), sourceName});
  for (const TiledTileset& tileset : tiled.tilesets) {
    const std::string bytes = compressedFile(input, qv::writeTilesetBlock(tileset.tileset), qv::mapBlockMask, qv::mapBlockShift);
    addOnce(out, PackedFile{fileKeyOf(qv::tilesetKeyString(kindKeyInput(input.kindFolder, tileset.name), "")), bytes,
                            sourceName + " tileset " + tileset.name},
            input, tileset.name);
  }
}

}  // namespace qvpack
