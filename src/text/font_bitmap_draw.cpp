#include "text/font_bitmap.h"

namespace qv {

void BitmapFont::draw(Canvas*, Text& text, uint32_t) { measure(text); }

}  // namespace qv
