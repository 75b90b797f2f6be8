#include "text/text_objects.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "resources/resource_loading.h"
#include "script/live_records.h"
#include "script/lua_numbers.h"
#include "text/font.h"
#include "text/text_utf8.h"

namespace qv {
namespace {

// Texts whose finaliser may never run: the ones still here once Lua is closed.
LiveRecords<Text> liveTexts;

bool differs(double a, double b) { return a != b || std::isnan(a) || std::isnan(b); }

bool isBlank(char c) { return c == ' ' || c == '\n'; }

// Runs `operation` with the Text's font under the font's mutex when it is loaded.
template <class Operation>
bool withLoadedFont(Text& text, Operation&& operation) {
  Resource* font = text.font;
  if (font == nullptr) return false;
  std::lock_guard lock(font->mutex);
  if (font->state != ResourceState::Loaded || font->loadedData == nullptr) return false;
  operation(*static_cast<Font*>(font->loadedData));
  return true;
}

}  // namespace

Text* makeTextRecord(Resource* font, std::string_view str) {
  // Held until it is listed: the string's copy can run out of memory, and the record
  // must not outlive that.
  std::unique_ptr<Text> text(new (std::nothrow) Text);
  if (text == nullptr) return nullptr;
  text->font = font;
  text->str = utf8Repair(str);
  liveTexts.add(text.get());
  if (resourcesOnline.load()) takeResourceReference(font);
  return text.release();
}

void freeTextRecord(Text* text) {
  if (text == nullptr) return;
  liveTexts.remove(text);
  text->bake.reset();
  if (text->font != nullptr && resourcesOnline.load()) releaseResourceReference(text->font);
  delete text;
}

void freeRemainingTexts() {
  liveTexts.freeAll(freeTextRecord);
}

void setTextString(Text& text, std::string_view value) {
  if (value == text.str) return;
  text.str = utf8Repair(value);
  text.strDirty = 1;
}

void setTextFont(Text& text, Resource* font) {
  if (font == text.font) return;
  text.sizeGiven = 0;
  if (resourcesOnline.load()) {
    std::lock_guard lock(resourceMutex);
    if (text.font != nullptr) releaseResource(text.font);
  }
  if (resourcesOnline.load()) takeResourceReference(font);
  text.font = font;
  text.bake.reset();
  text.fontDirty = 1;
}

void setTextSize(Text& text, double size) {
  // The first size given after a font change lays the text out again even when the
  // number is the one stored: until now the font drew at its default size.
  if (!text.sizeGiven) text.layoutDirty = 1;
  text.sizeGiven = 1;
  if (differs(size, text.size)) {
    text.size = size;
    text.layoutDirty = 1;
  }
}

void setTextLayoutNumber(Text& text, double& field, double value) {
  if (!differs(value, field)) return;
  field = value;
  text.layoutDirty = 1;
}

void setTextOffset(Text& text, double x, double y) {
  auto limit = [](double value) { return std::isnan(value) ? 0.0 : std::clamp(value, -65535.0, 65535.0); };
  x = limit(x);
  y = limit(y);
  if (x == text.offset[0] && y == text.offset[1]) return;
  text.offset[0] = x;
  text.offset[1] = y;
  text.layoutDirty = 1;
}

void setTextMipmap(Text& text, bool mipmap) {
  if (uint8_t(mipmap) == text.mipmap) return;
  text.mipmap = mipmap;
  text.mipmapDirty = 1;
}

void measureText(Text& text) {
  withLoadedFont(text, [&text](Font& font) { font.measure(text); });
}

void bakeTextNow(Text& text) {
  withLoadedFont(text, [&text](Font& font) { font.bake(text); });
}

void drawTextNow(Canvas* canvas, Text& text, uint32_t count) {
  if (canvas == nullptr) return;
  withLoadedFont(text, [&](Font& font) { font.draw(canvas, text, count); });
}

void wrapTextToWidth(Text& text, double width) {
  const int64_t wide = luaToInteger<int32_t>(width);
  int64_t room = wide;
  std::string s = text.str;
  size_t p = 0;
  for (;;) {
    size_t q = p;
    while (q < s.size() && isBlank(s[q])) {
      if (s[q] == '\n') room = wide;
      ++q;
    }
    if (q == s.size()) break;
    size_t e = q;
    while (e < s.size() && !isBlank(s[e])) ++e;

    text.str.assign(s, p, e - p);
    text.strDirty = 1;
    measureText(text);
    const int64_t g = text.advanceBox.right;

    if (g <= room || (p == q && g > wide) || q == 0) {
      p = e;
      room -= g;
    } else {
      s[q - 1] = '\n';
      p = q;
      room = wide;
    }
  }
  text.str = std::move(s);
  text.strDirty = 1;
}

}  // namespace qv
