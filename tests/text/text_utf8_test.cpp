#include <gtest/gtest.h>

#include <string>

#include "text/text_utf8.h"

namespace {

TEST(TextUtf8, RepairReplacesEachIllFormedPieceByOneReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a" + fffd + "b"},                       // a byte that cannot begin anything
      {"ab\xE2\x82", "ab" + fffd},                           // cut short by the end: one for both
      {"\xC0\xAF" "x", fffd + "x"},                          // overlong pair: one for both bytes
      {"\xE0\x80\xAF", fffd},                                // overlong three-byte form
      {"\xED\xA0\x80!", fffd + "!"},                         // a surrogate
      {"\xF4\x90\x80\x80", fffd},                            // above U+10FFFF
      {"\xE2\x41", fffd + "A"},                              // missing continuation, walk goes on
      {"\x80\x80", fffd + fffd},                             // lone continuations, one each
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::utf8Repair(c.in), c.out) << c.in;
}

TEST(TextUtf8, DecodingWalksCodePointsOfEveryLength) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  size_t at = 0;
  std::u32string decoded;
  while (at < text.size()) decoded += qv::utf8DecodeNext(text, at);
  EXPECT_EQ(decoded, U"A\u00E9\u20AC\U0001F600");
  std::string again;
  for (char32_t c : decoded) qv::utf8AppendCodePoint(again, c);
  EXPECT_EQ(again, text);
}

}  // namespace
