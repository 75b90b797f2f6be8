#pragma once
// Text objects on the native side: making and freeing the record, the setters' rules and
// the word wrap. Game thread only; the Font resource's mutex is taken around every font
// operation because loader threads load and free fonts.

#include <cstdint>
#include <string_view>

#include "text/text_record.h"

namespace qv {

class Font;
struct Canvas;

// A new record on `font`, holding one reference on it while the resource system runs.
Text* makeTextRecord(Resource* font, std::string_view str);
// Drops the bake and the font reference and frees the record.
void freeTextRecord(Text* text);
// Shutdown, after the Lua state is closed and before the resource system stops (a record
// holds a font reference and its bake GPU images): frees the records no finaliser freed.
void freeRemainingTexts();

// The string setter: an equal string changes nothing; otherwise the repaired value is
// stored and the string marked dirty.
void setTextString(Text& text, std::string_view value);
// Another font drops the bake and clears sizeGiven; the same font changes nothing.
void setTextFont(Text& text, Resource* font);
void setTextSize(Text& text, double size);
// Angle and spacing: stored and marked when they differ (NaN always differs).
void setTextLayoutNumber(Text& text, double& field, double value);
void setTextOffset(Text& text, double x, double y);
void setTextMipmap(Text& text, bool mipmap);

// The font operations, each under the font's mutex and only when the font is loaded.
void measureText(Text& text);
void bakeTextNow(Text& text);
void drawTextNow(Canvas* canvas, Text& text, uint32_t count);

// Greedy word wrap to `width` pixels: the last blank before a word that does not fit
// becomes a newline; a word wider than the whole width keeps a line of its own.
void wrapTextToWidth(Text& text, double width);

}  // namespace qv
