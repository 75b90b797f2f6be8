#pragma once
// The "Map" and "Tileset" resource kinds. Both files are one LZ4 block whose header's
// bits 4 to 6 count the bytes of the unpacked size; tilesets lie in the Map kind's folder.

#include <cstdint>
#include <string>

#include "resources/archive_format.h"
#include "resources/resource_registry.h"

namespace qv {

inline constexpr uint8_t mapBlockMask = 0x70;
inline constexpr uint8_t mapBlockShift = 4;

// Key texts: mapKeyPrefix and the key input; tilesetKeyPrefix, the key input and the
// tileset's "i" setting.
std::string mapKeyString(const std::string& keyInput);
std::string tilesetKeyString(const std::string& keyInput, const std::string& setting);

std::string mapFileName(const std::string& keyInput, Resource* resource);
void* loadMap(const std::string& fileKey, Resource* resource);
std::string tilesetFileName(const std::string& keyInput, Resource* resource);
void* loadTileset(const std::string& fileKey, Resource* resource);

// Enters both kinds into the resource kinds and gives the Image kind its chunk renderer.
void registerMapKinds();

}  // namespace qv
