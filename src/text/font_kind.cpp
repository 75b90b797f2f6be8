/*
 * Chooses a font's key text and its decoder from the same "type" setting, so the file looked up
 * and the reader applied to it go together. loadFont unpacks the block stored under that key and
 * hands its bytes either to the bitmap reader, through a memory stream, or to FreeType, which
 * keeps them. A null result means no font was made; freeFont destroys what loadFont returned.
 */
#include "text/font_kind.h"

#include <memory>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "resources/game_file_block.h"
#include "resources/missing_files.h"
#include "text/font_bitmap.h"
#include "text/font_freetype.h"

namespace qv {

std::string settingText(const Json::Value& settings, const char* name) {
  if (!settings.isObject()) return {};
  const Json::Value& value = settings[name];
  // Numbers and booleans pass as text, so {"type":1} reads "1", while arrays and objects, which
  // asString cannot convert, count as absent.
  if (value.isNull() || value.isArray() || value.isObject()) return {};
  return value.asString();
}

std::string fontKeyString(const std::string& keyInput, const std::string& type) {
  std::string key(fontKeyPrefix);
  key += keyInput;
  key += keyInput;
  key += keyInput;
  key += type;
  return key;
}

std::string fontFileName(const std::string& keyInput, Resource* resource) {
  return fontKeyString(keyInput, resource ? settingText(resource->settings, "type") : std::string());
}

void* loadFont(const std::string& fileKey, Resource* resource) {
  DecodedBlock block = readGameFileBlock(fileKey, fontBlockMask, fontBlockShift);
  if (!block) return nullptr;
  Font* font = nullptr;
  if (resource != nullptr && settingText(resource->settings, "type") == "bitmap") {
    const uint64_t size = block.size;
    Stream* memory = openMemoryStream(block.data.get(), size, true);
    if (isNullStream(memory)) return nullptr;  // the block is still ours and freed here
    // The open stream holds the bytes from here on, so the block gives them up without freeing
    // them; doing this before the check would leak them on failure.
    block.data.release();
    BinaryStream in(memory);
    font = readBitmapFont(in, resource);
  } else {
    FaceRefusal refusal = FaceRefusal::none;
    font = makeFreeTypeFont(std::move(block.data), block.size, &refusal);
    const std::string name = resource ? resource->canonicalName : std::string();
    if (refusal == FaceRefusal::bitmapsOnly)
      logWarning("WARNING: The Font '" + name +
                 "' has bitmaps only, no outlines, and cannot be drawn at a size: make it a bitmap font "
                 "(a BMFont .fnt with its pages, opened with {\"type\":\"bitmap\"}).");
    else if (refusal == FaceRefusal::colourBitmapsOnly)
      logWarning("WARNING: The Font '" + name +
                 "' has colour bitmaps only (a colour emoji font), no outlines: colour glyphs are not drawn. "
                 "A pixel font is drawn as a bitmap font (a BMFont .fnt with its pages, opened with "
                 "{\"type\":\"bitmap\"}).");
  }
  return font;
}

// The pointer must be the Font* that loadFont returned; the virtual destructor then reaches the
// concrete class.
void freeFont(void* font) { delete static_cast<Font*>(font); }

void registerFontKind() {
  registerResourceKind("Font", fontFileName, loadFont, freeFont);
  reportMissingFiles("Font");
  initFreeType();
}

}  // namespace qv
