#pragma once
// The Font resource kind: an outline font for FreeType, or with the setting
// {"type":"bitmap"} a bitmap font's glyph table, each one LZ4 block.

#include <string>
#include <string_view>

#include "resources/archive_format.h"
#include "resources/resource_registry.h"

namespace qv {

// The header of the file's block: bits 2 to 4 count the bytes of the unpacked size.
inline constexpr uint8_t fontBlockMask = 0x1C;
inline constexpr uint8_t fontBlockShift = 2;

// The text form of a setting as the key and the loader compare it ("" when absent or
// not a plain value).
std::string settingText(const Json::Value& settings, const char* name);

// The key text: fontKeyPrefix, the key input three times, then the "type" setting.
std::string fontKeyString(const std::string& keyInput, const std::string& type);

std::string fontFileName(const std::string& keyInput, Resource* resource);
void* loadFont(const std::string& fileKey, Resource* resource);
void freeFont(void* font);

// Enters the kind into the resource kinds, then makes FreeType's library object.
void registerFontKind();

}  // namespace qv
