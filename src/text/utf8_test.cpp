/*
 * Tests the UTF-8 helpers against hand-written byte sequences. The cases cover each sequence
 * length at its lowest and highest value, and each way decode can reject a sequence. Invalid rows
 * always expect length 1 and U+FFFD, so callers can resume at the next byte. append is checked by
 * a round trip through decode. The count, prefix and UTF-16LE tests pin how invalid bytes and
 * unpaired surrogates are counted or replaced.
 */
#include "text/utf8.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace qil::utf8 {
namespace {

TEST(Utf8Decode, AcceptsOnlyShortestFormsOfScalarValues) {
  struct Case {
    const char* name;
    std::string bytes;
    char32_t cp;  // only checked when valid
    std::size_t length;
    bool valid;
  };
  // Rows such as "below/above the surrogates" and "overlong three bytes highest" sit one value on
  // either side of a limit decode checks. A comparison that is off by one fails here.
  const Case cases[] = {
      {"ascii", "A", 'A', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"two bytes lowest", "\xC2\x80", 0x80, 2, true},
      {"two bytes", "\xC3\xA9z", 0xE9, 2, true},
      {"two bytes highest", "\xDF\xBF", 0x7FF, 2, true},
      {"three bytes lowest", "\xE0\xA0\x80", 0x800, 3, true},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
      {"below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"above the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"three bytes highest", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"four bytes lowest", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"overlong C0", "\xC0\x80", 0, 1, false},
      {"overlong C1", "\xC1\xBF", 0, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 1, false},
      {"overlong three bytes highest", "\xE0\x9F\xBF", 0, 1, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", 0, 1, false},
      {"overlong four bytes highest", "\xF0\x8F\xBF\xBF", 0, 1, false},
      {"high surrogate", "\xED\xA0\x80", 0, 1, false},
      {"low surrogate", "\xED\xBF\xBF", 0, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 1, false},
      {"lead F5", "\xF5\x80\x80\x80", 0, 1, false},
      {"byte FF", "\xFF", 0, 1, false},
      {"lone continuation", "\x80", 0, 1, false},
      {"truncated two bytes", "\xC3", 0, 1, false},
      {"truncated three bytes", "\xE2\x82", 0, 1, false},
      {"truncated four bytes", "\xF0\x9F\x98", 0, 1, false},
      {"ascii instead of continuation",
       "\xC3"
       "A",
       0, 1, false},
      {"lead instead of continuation", "\xE2\xC3\xA9", 0, 1, false},
      {"empty", "", 0, 0, false},
  };
  for (const auto& c : cases) {
    Decoded d = decode(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << c.name;
    EXPECT_EQ(d.length, c.length) << c.name;
    if (c.valid) {
      EXPECT_EQ(d.cp, c.cp) << c.name;
    } else {
      EXPECT_EQ(d.cp, kReplacement) << c.name;
    }
  }
}

TEST(Utf8Append, RoundTripsEveryLengthAndReplacesNonScalars) {
  // Each boundary value must decode back to itself, and the decoded length must equal the number
  // of bytes append wrote.
  for (char32_t cp : {0x0U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFFU, 0x10000U,
                      0x1F600U, 0x10FFFFU}) {
    std::string s;
    append(s, cp);
    Decoded d = decode(s);
    EXPECT_TRUE(d.valid) << std::hex << static_cast<uint32_t>(cp);
    EXPECT_EQ(d.cp, cp);
    EXPECT_EQ(d.length, s.size());
  }
  // Expects exactly the three bytes of U+FFFD after the existing "x". This also shows that append
  // adds to out and never clears it.
  for (char32_t cp : {0xD800U, 0xDFFFU, 0x110000U, 0xFFFFFFFFU}) {
    std::string s = "x";
    append(s, cp);
    EXPECT_EQ(s, "x\xEF\xBF\xBD") << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(Utf8Count, CountsCodePointsAndEachInvalidByte) {
  struct Case {
    std::string s;
    std::size_t n;
  };
  // ED A0 80 counts as 3, because decode rejects the surrogate at its lead byte and then takes
  // each remaining byte as a unit.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},
      {"\xF0\x9F\x98\x80!", 2},
      {"e\xCC\x81", 2},  // e and a combining accent: two code points, one column
      {"\xE2\x82", 2},   // a truncated sequence is two invalid bytes
      {"a\xFF\xFE"
       "b",
       4},
      {"\xED\xA0\x80", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(countCodePoints(c.s), c.n) << c.s;
}

TEST(Utf8Prefix, NeverSplitsASequence) {
  struct Case {
    std::string s;
    std::size_t n;
    std::string want;
  };
  // With n = 2, E2 82 followed by "abc" keeps only the two broken bytes, one unit each. A valid
  // four-byte sequence counts as one unit.
  const Case cases[] = {
      {"h\xC3\xA9llo", 0, ""},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"h\xC3\xA9llo", 5, "h\xC3\xA9llo"},
      {"h\xC3\xA9llo", 50, "h\xC3\xA9llo"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 1, "\xF0\x9F\x98\x80"},
      {"\xE2\x82"
       "abc",
       2, "\xE2\x82"},
      {"\xFF"
       "abc",
       2,
       "\xFF"
       "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefixCodePoints(c.s, c.n), c.want) << c.s << " " << c.n;
}

TEST(Utf16le, PairsSurrogatesAndReplacesStrays) {
  struct Case {
    const char* name;
    std::initializer_list<unsigned char> in;
    std::string want;
  };
  // The input is raw bytes, low byte first for each unit, so 0x3D, 0xD8 is the unit 0xD83D. The
  // last row checks that a zero unit comes out as a NUL byte, not as the end of the string.
  const Case cases[] = {
      {"empty", {}, ""},
      {"odd byte dropped", {0x68, 0x00, 0x69, 0x00, 0x41}, "hi"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"high then A",
       {0x3D, 0xD8, 0x41, 0x00},
       "\xEF\xBF\xBD"
       "A"},
      {"high at the end", {0x41, 0x00, 0x3D, 0xD8}, "A\xEF\xBF\xBD"},
      {"high, odd byte", {0x3D, 0xD8, 0x00}, "\xEF\xBF\xBD"},
      {"lone low",
       {0x00, 0xDE, 0x41, 0x00},
       "\xEF\xBF\xBD"
       "A"},
      {"two highs then low", {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"two- and three-byte forms",
       {0xE9, 0x00, 0xAC, 0x20, 0x00, 0x00},
       std::string("\xC3\xA9\xE2\x82\xAC") + '\0'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fromUtf16le(std::string(c.in.begin(), c.in.end())), c.want) << c.name;
}

}  // namespace
}  // namespace qil::utf8
