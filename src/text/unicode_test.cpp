/*
 * Tests the Unicode classifiers, trimming, case mapping and folding against the generated data and
 * against code points picked by hand. IsSpace walks every value up to U+10FFFF and compares it
 * with a plain scan of tables::kWhiteSpace, so the lookup behind isSpace has to agree with the
 * data everywhere. The other tests are tables of cases whose names state the expectation.
 * Multi-byte inputs are built with u, and invalid bytes are written as escapes, to check that no
 * function treats a broken byte as a character.
 */
#include "text/unicode.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace qil::unicode {
namespace {

// Encodes one code point as UTF-8. Because append replaces values that are not scalar values,
// those come out as U+FFFD.
std::string u(char32_t cp) {
  std::string s;
  utf8::append(s, cp);
  return s;
}

// Brute-force oracle for isSpace: a linear scan over every range of the generated table, with both
// ends included. It is kept this simple so it does not share any of isSpace's lookup logic.
bool inWhiteSpaceData(char32_t c) {
  for (const auto& r : tables::kWhiteSpace) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// The 25 White_Space code points written out by hand, so the test does more than compare the table
// with itself.
const char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                0x2029, 0x202F, 0x205F, 0x3000};

// Pins the data version. Cases below, such as the Unicode 15.0 entries in IsPrintable, depend on
// it, so a change of data shows up here first.
TEST(UnicodeData, IsTheVersionThePlatformPins) {
  EXPECT_STREQ(tables::kDataVersion, "15.0.0");
}

TEST(IsSpace, MatchesTheWhiteSpacePropertyEverywhere) {
  // ASSERT stops at the first mismatch. That keeps a broken table from printing up to 1,114,112
  // failures from this loop.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(isSpace(c), inWhiteSpaceData(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : kWhiteSpace)
    EXPECT_TRUE(isSpace(c)) << std::hex << static_cast<uint32_t>(c);
  // Near misses that must be rejected: zero width space, BOM, U+180E, NUL, U+001F and the first
  // value past U+10FFFF.
  for (char32_t c : {0x200BU, 0xFEFFU, 0x180EU, 0x00U, 0x1FU, 0x110000U}) {
    EXPECT_FALSE(isSpace(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(TrimSpace, RemovesEveryKindOfWhiteSpaceAtBothEnds) {
  for (char32_t c : kWhiteSpace) {
    // Each space appears twice in front, once inside and once at the end. For U+3000 that is six
    // leading bytes, and only the inner copy may survive.
    std::string s = u(c) + u(c) + "a" + u(c) + "b" + u(c);
    EXPECT_EQ(trimSpace(s), "a" + u(c) + "b") << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(TrimSpace, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Trimming from the end has to find where the last code point begins. The two "before a space"
  // rows show that a stray continuation byte or an unfinished lead byte does not keep the valid
  // space after it. The "stray continuation" row shows that a trailing continuation byte is not
  // joined to the space in front of it. The "invalid byte" row keeps the inner space because
  // trimming stops at 0xFF.
  const Case cases[] = {
      {"empty", "", ""},
      {"only white space", " \t\r\n\xE3\x80\x80\xC2\xA0", ""},
      {"CR LF", "AbC123\r\n", "AbC123"},
      {"zero width space",
       "\xE2\x80\x8B"
       "x\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x\xE2\x80\x8B"},
      {"byte order mark", "\xEF\xBB\xBFx\xEF\xBB\xBF", "\xEF\xBB\xBFx\xEF\xBB\xBF"},
      {"invalid byte stops it", " \xFF \xFF ", "\xFF \xFF"},
      {"lone A0 is no NBSP", "\xA0x\xA0", "\xA0x\xA0"},
      {"truncated ideographic space", "\xE3\x80x\xE3\x80", "\xE3\x80x\xE3\x80"},
      {"overlong space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"space before a stray continuation", "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},
      {"stray byte before a space", "\x80\xE2\x80\x80", "\x80"},
      {"lead byte before a space", "\xF0\xE2\x80\x80", "\xF0"},
      {"interior kept", " a  b ", "a  b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trimSpace(c.in), c.want) << c.name;
}

// Checks that no copy is made: the view starts two bytes into s and holds "abc".
TEST(TrimSpace, ReturnsAViewIntoItsInput) {
  const std::string s = "  abc \n";
  std::string_view t = trimSpace(s);
  EXPECT_EQ(t.data(), s.data() + 2);
  EXPECT_EQ(t.size(), 3u);
}

TEST(CaseMapping, UsesTheSimpleMappings) {
  struct Case {
    const char* name;
    char32_t cp, upper, lower;
  };
  // Only one-to-one mappings are used. Sharp s never becomes SS, and U+0130 lowers to plain i
  // under any locale. U+023A (two bytes) lowers to U+2C65 (three bytes), so the string forms must
  // not assume that byte lengths stay equal.
  const Case cases[] = {
      {"ascii lower", 'q', 'Q', 'q'},
      {"ascii upper", 'Q', 'Q', 'q'},
      {"digit", '7', '7', '7'},
      {"e acute", 0xE9, 0xC9, 0xE9},
      {"y diaeresis", 0xFF, 0x178, 0xFF},
      {"A macron", 0x100, 0x100, 0x101},
      {"a macron", 0x101, 0x100, 0x101},
      {"kra has no capital", 0x138, 0x138, 0x138},
      {"sharp s stays", 0xDF, 0xDF, 0xDF},
      {"capital sharp s", 0x1E9E, 0x1E9E, 0xDF},
      {"dotless i", 0x131, 'I', 0x131},
      {"dotted capital I", 0x130, 0x130, 'i'},
      {"i is not Turkish", 'i', 'I', 'i'},
      {"titlecase DZ", 0x1C5, 0x1C4, 0x1C6},
      {"A with stroke grows a byte", 0x23A, 0x23A, 0x2C65},
      {"Greek sigma", 0x3C3, 0x3A3, 0x3C3},
      {"Greek final sigma", 0x3C2, 0x3A3, 0x3C2},
      {"Greek capital sigma", 0x3A3, 0x3A3, 0x3C3},
      {"Greek alpha tonos", 0x3AC, 0x386, 0x3AC},
      {"Greek with ypogegrammeni", 0x1F80, 0x1F88, 0x1F80},
      {"Cyrillic zhe", 0x436, 0x416, 0x436},
      {"Cyrillic capital io", 0x401, 0x401, 0x451},
      {"Georgian", 0x10D0, 0x1C90, 0x10D0},
      {"Cherokee", 0x13A0, 0x13A0, 0xAB70},
      {"Deseret", 0x10428, 0x10400, 0x10428},
      {"Adlam", 0x1E900, 0x1E900, 0x1E922},
      {"CJK", 0x4E00, 0x4E00, 0x4E00},
      {"Kelvin sign", 0x212A, 0x212A, 'k'},
      {"beyond Unicode", 0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(c.cp), c.upper) << c.name;
    EXPECT_EQ(toLower(c.cp), c.lower) << c.name;
  }
}

TEST(CaseMapping, MapsStringsAndKeepsInvalidBytes) {
  EXPECT_EQ(toUpper("stra\xC3\x9F"
                    "e"),
            "STRA\xC3\x9F"
            "E");
  // The mapping is done code point by code point with no context, so a capital sigma at the end
  // becomes the ordinary small sigma.
  EXPECT_EQ(toLower("\xCE\xA3\xCE\x99\xCE\xA3"), "\xCF\x83\xCE\xB9\xCF\x83");  // no final sigma
  EXPECT_EQ(toUpper("\xD0\xB6\xD1\x91"), "\xD0\x96\xD0\x81");
  EXPECT_EQ(toLower("\xC4\xB0stanbul"), "istanbul");
  EXPECT_EQ(toUpper("\xC4\xB1zmir"), "IZMIR");
  EXPECT_EQ(toLower("\xC8\xBA"), "\xE2\xB1\xA5");
  // The 0xFF byte and the truncated sequence at the end pass through unchanged, while the letters
  // around them still change case.
  EXPECT_EQ(toUpper("a\xFF"
                    "b\xE2\x82"),
            "A\xFF"
            "B\xE2\x82");
  EXPECT_EQ(toLower(""), "");
}

TEST(Fold, UsesSimpleCaseFolding) {
  struct Case {
    const char* name;
    char32_t cp, want;
  };
  // Folding differs from lowering: U+0130 has no simple folding although toLower maps it to i.
  // Cherokee small letters fold to their capitals.
  const Case cases[] = {
      {"ascii", 'K', 'k'},
      {"Kelvin sign", 0x212A, 'k'},
      {"long s", 0x17F, 's'},
      {"sharp s", 0xDF, 0xDF},
      {"capital sharp s", 0x1E9E, 0xDF},
      {"micro sign", 0xB5, 0x3BC},
      {"final sigma", 0x3C2, 0x3C3},
      {"capital sigma", 0x3A3, 0x3C3},
      {"dotted capital I has no simple folding", 0x130, 0x130},
      {"dotless i", 0x131, 0x131},
      {"Cherokee folds to upper case", 0xAB70, 0x13A0},
      {"Greek with prosgegrammeni", 0x1F88, 0x1F80},
      {"Deseret", 0x10400, 0x10428},
      {"no folding", 0x4E00, 0x4E00},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fold(c.cp), c.want) << c.name;
}

TEST(EqualFold, ComparesCodePointsUnderFolding) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // Sharp s never matches "SS", because simple folding never turns one code point into two. An
  // invalid 0xFF never equals the valid encoding of U+00FF. A truncated lead never matches the
  // full sequence.
  const Case cases[] = {
      {"", "", true},
      {"api_key", "API_Key", true},
      {"last_update_check", "LAST_UPDATE_CHECK", true},
      {"k", "\xE2\x84\xAA", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3", true},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"a_b", "a-b", false},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
      {"\xFF", "\xC3\xBF", false},
      {"\xC3", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    // Each pair is checked in both orders, since equalFold must be symmetric.
    EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(IsPrintable, FollowsTheGeneralCategory) {
  struct Case {
    const char* name;
    char32_t cp;
    bool want;
  };
  // Boundary pairs catch tables that are off by one at the end of a range: the last Hangul
  // syllable and the value after it, and CJK extension H and the value after it. Every space
  // separator except U+0020 is unprintable.
  const Case cases[] = {
      {"space", 0x20, true},
      {"tilde", 0x7E, true},
      {"control", 0x1F, false},
      {"DEL", 0x7F, false},
      {"C1 control", 0x85, false},
      {"no-break space", 0xA0, false},
      {"soft hyphen (Cf)", 0xAD, false},
      {"e acute", 0xE9, true},
      {"combining acute (Mn)", 0x301, true},
      {"spacing mark (Mc)", 0x903, true},
      {"unassigned", 0x378, false},
      {"Arabic-Indic digit", 0x660, true},
      {"superscript two (No)", 0xB2, true},
      {"Roman numeral (Nl)", 0x2160, true},
      {"zero width space (Cf)", 0x200B, false},
      {"em space (Zs)", 0x2003, false},
      {"line separator", 0x2028, false},
      {"paragraph separator", 0x2029, false},
      {"euro sign", 0x20AC, true},
      {"ideographic space", 0x3000, false},
      {"first CJK ideograph", 0x4E00, true},
      {"last CJK ideograph", 0x9FFF, true},
      {"first Hangul syllable", 0xAC00, true},
      {"last Hangul syllable", 0xD7A3, true},
      {"after the Hangul syllables", 0xD7A4, false},
      {"surrogate", 0xD800, false},
      {"private use", 0xE000, false},
      {"byte order mark", 0xFEFF, false},
      {"replacement character", 0xFFFD, true},
      {"noncharacter", 0xFFFF, false},
      {"Deseret", 0x10400, true},
      {"emoji", 0x1F600, true},
      {"new in Unicode 15.0 (Lm)", 0x1E030, true},
      {"CJK extension B", 0x2A6DF, true},
      {"CJK extension H, new in 15.0", 0x323AF, true},
      {"after CJK extension H", 0x323B0, false},
      {"tag (Cf)", 0xE0041, false},
      {"unassigned above the tags", 0xE0080, false},
      {"plane 15 private use", 0xF0000, false},
      {"plane 16 private use", 0x10FFFD, false},
      {"beyond Unicode", 0x110000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isPrintable(c.cp), c.want) << c.name;
}

}  // namespace
}  // namespace qil::unicode
