#pragma once
// UTF-8 as Text objects keep it: every stored string is repaired once when it is set, so
// layout can decode it without checking anything.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// Appends the code point as 1 to 4 bytes of UTF-8.
void utf8AppendCodePoint(std::string& out, char32_t codePoint);

// The string with every ill-formed piece replaced by U+FFFD: a byte that cannot begin a
// sequence gives one U+FFFD; a sequence with a missing continuation byte, an overlong
// form, a surrogate or a value above U+10FFFF gives one U+FFFD for its lead byte and the
// continuation bytes that follow it; a sequence cut short by the end gives one U+FFFD.
std::string utf8Repair(std::string_view text);

// Decodes the code point at `position` of a repaired string and moves past it.
char32_t utf8DecodeNext(std::string_view text, size_t& position);

// Where to cut `text` to keep at most `limit` bytes without splitting a character: `limit`
// itself, or up to three bytes before it where it falls inside a character's sequence (a
// text that is not UTF-8 at all still keeps all but three of its bytes). The whole text
// when it is no longer than `limit`.
size_t utf8CutPoint(std::string_view text, size_t limit);

}  // namespace qv
