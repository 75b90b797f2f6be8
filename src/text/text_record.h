#pragma once
// The record behind a Lua Text object, and the per-Text cache a font keeps in it.
// Game thread only.

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

struct Resource;

// What a font keeps between operations on one Text; each font kind has its own variant.
struct TextBake {
  virtual ~TextBake() = default;
  // A warning the last bake left for the script call that caused it to log with its
  // place; empty when there is none.
  std::string notice;
};

// A box of whole pixels: left, bottom, right, top.
struct TextBox {
  int32_t left = 0, bottom = 0, right = 1, top = 1;
  bool operator==(const TextBox&) const = default;
};

struct Text {
  std::string str;           // always valid UTF-8 (repaired when set)
  Resource* font = nullptr;  // the Font resource; the Text holds one reference on it
  double size = 12;          // points
  double angle = 0;          // radians, counter-clockwise
  double offset[2] = {0, 0}; // each within -65535..65535
  double spacing = 1.5;      // line spacing factor

  // Set by the setters, cleared together by the next font operation.
  uint8_t layoutDirty = 1;  // size, angle, offset or spacing changed
  uint8_t fontDirty = 1;
  uint8_t strDirty = 1;
  uint8_t mipmapDirty = 1;
  uint8_t sizeGiven = 0;  // size was assigned since the font was set
  uint8_t mipmap = 0;     // stored and read back; no font reads it

  std::unique_ptr<TextBake> bake;  // made by the font on first use
  TextBox advanceBox;  // FreeType layout box including the pen's end point
  TextBox bounds;      // the measured extent

  void clearDirty() { layoutDirty = fontDirty = strDirty = mipmapDirty = 0; }
};

}  // namespace qv
