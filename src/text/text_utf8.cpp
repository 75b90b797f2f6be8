/*
 * Repairs arbitrary bytes into well-formed UTF-8, and decodes and cuts text at character
 * boundaries. Repair judges each sequence by the length its lead byte announces, copying good ones
 * unchanged and writing U+FFFD through the encoder for bad ones. Decoding relies on that pass
 * having run: it checks bounds but not continuation bytes, overlong forms or surrogates.
 */
#include "text/text_utf8.h"

namespace qv {
namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length a lead byte announces, or 0 for a byte that cannot begin a sequence.
int sequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

// Indexed by sequence length: a smaller value is overlong, as C0 80, which decodes to 0, below
// 0x80.
constexpr char32_t smallestOfLength[5] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

size_t utf8CutPoint(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t keep = limit;
  // text[keep] is the first byte dropped, so a continuation there means a split: cutting 61 C3 A9
  // at 2 backs up to 1.
  for (int step = 0; step < 3 && keep > 0 && isContinuation(uint8_t(text[keep])); ++step) --keep;
  return keep;
}

void utf8AppendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string utf8Repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    const int length = sequenceLength(lead);
    if (length == 1) {
      out += char(lead);
      ++i;
      continue;
    }
    if (length == 0) {
      utf8AppendCodePoint(out, replacementCharacter);
      ++i;
      continue;
    }
    if (i + length > size) {
      // Cut short by the end, unless a byte before the end already shows it is broken.
      bool brokenEarlier = false;
      // E2 82 at the end yields one U+FFFD and stops; E2 28 goes on below, so the 28 survives as a
      // character.
      for (size_t k = i + 1; k < size; ++k) brokenEarlier |= !isContinuation(bytes[k]);
      if (!brokenEarlier) {
        utf8AppendCodePoint(out, replacementCharacter);
        break;
      }
    }
    // Strips the length marker: for length 3 the mask is 0x0F, so E2 gives 2.
    char32_t value = lead & (0x7F >> length);
    bool wellFormed = true;
    for (int k = 1; k < length; ++k) {
      if (i + k >= size || !isContinuation(bytes[i + k])) {
        wellFormed = false;
        break;
      }
      value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    if (wellFormed && value >= smallestOfLength[length] && value <= 0x10FFFF &&
        (value < 0xD800 || value > 0xDFFF)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    utf8AppendCodePoint(out, replacementCharacter);
    // The skip stops at the first non-continuation byte, which may begin a good sequence.
    ++i;
    while (i < size && isContinuation(bytes[i])) ++i;
  }
  return out;
}

char32_t utf8DecodeNext(std::string_view text, size_t& position) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Read unchecked, so position must be below text.size().
  const uint8_t lead = bytes[position];
  int length = sequenceLength(lead);
  if (length == 0) length = 1;  // never in a repaired string
  char32_t value = length == 1 ? lead : char32_t(lead & (0x7F >> length));
  size_t k = 1;
  for (; k < size_t(length) && position + k < text.size(); ++k) value = (value << 6) | (bytes[position + k] & 0x3F);
  position += k;
  return value;
}

}  // namespace qv
