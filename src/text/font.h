#pragma once
// The interface both font kinds implement: measure a Text, bake it, draw it on a canvas.
// Callers hold the Font resource's own mutex around every operation (loader threads load
// and free fonts).

#include <cstdint>

#include "text/text_record.h"

namespace qv {

struct Canvas;

class Font {
 public:
  virtual ~Font() = default;
  // Draws the text through the canvas's top matrix with `count` instances.
  virtual void draw(Canvas* canvas, Text& text, uint32_t count) = 0;
  // Makes whatever drawing needs (a FreeType text's image) without drawing.
  virtual void bake(Text& text) = 0;
  // Fills the Text's bounds (and, for FreeType, its advance box).
  virtual void measure(Text& text) = 0;
};

}  // namespace qv
