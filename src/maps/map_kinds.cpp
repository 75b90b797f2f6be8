/*
 * Connects the Map and Tileset kinds to the resource system. Registration hands over a function
 * that builds the file key, one that loads and one that frees; both loaders unpack the file's
 * block into a memory stream and pass it to the matching reader. A missing block gives a null
 * result before any reader runs.
 */
#include "maps/map_kinds.h"

#include "graphics/image_kind.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "maps/map_chunks.h"
#include "maps/map_file.h"
#include "maps/tile_images.h"
#include "maps/tileset.h"
#include "resources/game_file_block.h"
#include "resources/missing_files.h"
#include "text/font_kind.h"

namespace qv {
namespace {

// The block of a Map or Tileset file as a stream that owns it; null when there is none.
Stream* openBlock(const std::string& fileKey) {
  DecodedBlock block = readGameFileBlock(fileKey, mapBlockMask, mapBlockShift);
  if (!block) return nullptr;
  Stream* memory = openMemoryStream(block.data.get(), block.size, true);
  if (isNullStream(memory)) return nullptr;
  // The stream owns the bytes now, so the block must let go of them or they would be freed twice.
  // On the early return above, the block still frees them itself.
  block.data.release();
  return memory;
}

}  // namespace

std::string mapKeyString(const std::string& keyInput) { return std::string(mapKeyPrefix) + keyInput; }

// The setting follows the key input with no separator, so an empty one leaves just the prefix and
// key input.
std::string tilesetKeyString(const std::string& keyInput, const std::string& setting) {
  return std::string(tilesetKeyPrefix) + keyInput + setting;
}

std::string mapFileName(const std::string& keyInput, Resource*) { return mapKeyString(keyInput); }

void* loadMap(const std::string& fileKey, Resource* resource) {
  Stream* block = openBlock(fileKey);
  if (block == nullptr) return nullptr;
  BinaryStream in(block);
  return readMap(in, resource);
}

std::string tilesetFileName(const std::string& keyInput, Resource* resource) {
  // Tilesets with different "i" settings get different file keys; without a resource the setting
  // is empty.
  return tilesetKeyString(keyInput, resource ? settingText(resource->settings, "i") : std::string());
}

void* loadTileset(const std::string& fileKey, Resource* resource) {
  Stream* block = openBlock(fileKey);
  if (block == nullptr) return nullptr;
  BinaryStream in(block);
  return readTileset(in, resource, loadedImageSize);
}

void registerMapKinds() {
  registerResourceKind("Map", mapFileName, loadMap, freeMap);
  registerResourceKind("Tileset", tilesetFileName, loadTileset, freeTileset);
  reportMissingFiles("Map");
  reportMissingFiles("Tileset");
  // Images named after a map with a "chunk" setting are its pre-rendered grids.
  setChunkImageRenderer(renderChunkImage);
}

}  // namespace qv
