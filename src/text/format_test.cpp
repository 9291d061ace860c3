/*
 * Checks quote, terminalSafe and format against expected output. Most tests are tables of rows
 * whose name is streamed into the failure message, so a failing row names itself. Expected texts
 * are written as raw strings, so a backslash in them is a literal backslash in the output. Several
 * literals are split, as in "a\xc2\xa0" "b", because a C++ hex escape swallows every hex digit
 * that follows it. Without the split the escape would take in the next letter.
 */
#include "text/format.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qil {
namespace {

TEST(Quote, EscapesLikeAGoQuotedString) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "ab-cd", R"("ab-cd")"},
      {"space before a fragment", "AbC123 #k", R"("AbC123 #k")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"tab", "Ab\tC", R"("Ab\tC")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"DEL", "a\x7f", R"("a\x7f")"},
      {"invalid byte", "a\xff", R"("a\xff")"},
      {"truncated sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"surrogate bytes", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"non-ASCII letter", "Ab\xc3\xa9", "\"Ab\xc3\xa9\""},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\""},
      {"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"no-break space",
       "a\xc2\xa0"
       "b",
       R"("a\u00a0b")"},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"soft hyphen", "\xc2\xad", R"("\u00ad")"},
      {"zero width space", "\xe2\x80\x8b", R"("\u200b")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"unassigned in the BMP", "\xcd\xb8", R"("\u0378")"},
      {"unassigned above U+FFFF", "\xf3\xa0\x82\x80", R"("\U000e0080")"},
      {"private use above U+FFFF", "\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},
  };
  // Each row is run through quote and through "%q". Text under %q reaches the same appendQuoted,
  // so the two paths must agree byte for byte.
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << c.name;
    EXPECT_EQ(format("%q", c.in), c.want) << c.name;
  }
}

TEST(TerminalSafe, EscapesWhatATerminalWouldActOn) {
  struct Case {
    const char* name;
    std::string in;
    std::string keep;    // LineBreaks::Keep
    std::string escape;  // LineBreaks::Escape
  };
  // Only the tab and line feed row differs between the two columns, because LineBreaks changes
  // nothing but those two bytes. A carriage return, for example, is escaped in both modes.
  const Case cases[] = {
      {"plain text, quotes and backslashes", R"(no "such" paste \o/)", R"(no "such" paste \o/)",
       R"(no "such" paste \o/)"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc", R"(a\tb\nc)"},
      {"carriage return and erase", "ok\r\x1b[2Kqil: fine", R"(ok\r\x1b[2Kqil: fine)",
       R"(ok\r\x1b[2Kqil: fine)"},
      {"clipboard OSC", "\x1b]52;c;cm0gLXJmIH4=\a", R"(\x1b]52;c;cm0gLXJmIH4=\a)",
       R"(\x1b]52;c;cm0gLXJmIH4=\a)"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\x00b\x7f)", R"(a\x00b\x7f)"},
      {"C1 CSI",
       "x\xc2\x9b"
       "31m",
       R"(x\u009b31m)", R"(x\u009b31m)"},
      {"bidi override and isolate",
       "\xe2\x80\xae"
       "abc\xe2\x81\xa6",
       R"(\u202eabc\u2066)", R"(\u202eabc\u2066)"},
      {"invalid bytes", "a\xff\xe2\x82", R"(a\xff\xe2\x82)", R"(a\xff\xe2\x82)"},
      {"letters, marks, emoji, no-break space kept", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\xa0",
       "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\xa0",
       "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\xa0"},
  };
  // The one-argument call checks that LineBreaks::Keep is the default.
  for (const auto& c : cases) {
    EXPECT_EQ(terminalSafe(c.in), c.keep) << c.name;
    EXPECT_EQ(terminalSafe(c.in, LineBreaks::Escape), c.escape) << c.name;
  }
}

TEST(Format, Verbs) {
  const Error err{"connection refused"};
  EXPECT_EQ(format("cannot reach %s: %v", "http://127.0.0.1:1", err),
            "cannot reach http://127.0.0.1:1: connection refused");
  // An Error with an empty message renders as empty text, so nothing appears before the bar.
  EXPECT_EQ(format("%v|%s", Error{""}, std::string("x")), "|x");
  EXPECT_EQ(format("%q is not a paste id or link", "ab-cd"), "\"ab-cd\" is not a paste id or link");
  EXPECT_EQ(format("saved to %s (%d bytes)\n", "out.txt", std::size_t{3}),
            "saved to out.txt (3 bytes)\n");
  EXPECT_EQ(format("server answered %d", 404), "server answered 404");
  // These are the widest values a 64-bit argument can take, signed and unsigned. They exercise the
  // 24-byte to_chars buffer at its limit.
  EXPECT_EQ(
      format("%d %d", std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
      "-9223372036854775808 18446744073709551615");
  // A negative number in hex is a minus sign and its magnitude ("-ff"), not a two's-complement
  // pattern.
  EXPECT_EQ(format("%x %x %x", 255, -255, std::numeric_limits<uint64_t>::max()),
            "ff -ff ffffffffffffffff");
  EXPECT_EQ(format("%x", std::string("\x01\xab\xff", 3)), "01abff");
  EXPECT_EQ(format("%v", 7), "7");
  // The NUL is kept because text travels as a string_view with its length, not as a C string.
  EXPECT_EQ(format("%s", std::string("a\0b", 3)), std::string("a\0b", 3));
  // "%%" becomes one percent sign. The lone "%" at the end is copied as written and takes no
  // argument.
  EXPECT_EQ(format("100%% sure, 50%"), "100% sure, 50%");
  EXPECT_EQ(format("no verbs"), "no verbs");
  EXPECT_EQ(format(""), "");
}

TEST(Format, MarksMisuseInsteadOfFailing) {
  EXPECT_EQ(format("%s and %s", "a"), "a and %!s(MISSING)");
  EXPECT_EQ(format("%s", "a", "b"), "a%!(EXTRA)");
  // An unknown verb still consumes its argument, which is then shown under 'v' inside the marker.
  EXPECT_EQ(format("%y", 5), "%!y(5)");
  // After "-" the format ends, so "%-" is copied whole. The unused argument then draws the EXTRA
  // mark.
  EXPECT_EQ(format("%-", 5), "%-%!(EXTRA)");
}

TEST(Format, WidthsCountCodePoints) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  // Padding is measured in code points, so a two-byte letter counts as one column. For example,
  // "%6s" of two two-byte letters adds four spaces. A letter plus a combining mark counts as two.
  const Case cases[] = {
      {"right-aligned number", format("%6d|", 42), "    42|"},
      {"left-aligned number", format("%-6d|", -42), "-42   |"},
      {"right-aligned text", format("%6s|", "VIEWS"), " VIEWS|"},
      {"accented letter", format("%-10s|", "caf\xc3\xa9"), "caf\xc3\xa9      |"},
      {"right-aligned accents", format("%6s|", "\xc3\xb1\xc3\xb1"), "    \xc3\xb1\xc3\xb1|"},
      {"combining mark counts", format("%-4s|", "e\xcc\x81"), "e\xcc\x81  |"},
      {"emoji counts once", format("%-3s|", "\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80  |"},
      {"invalid bytes count one each", format("%-4s|", "\xff\xfe"), "\xff\xfe  |"},
      {"longer value kept whole", format("%-3s|%2d", "abcdef", 12345), "abcdef|12345"},
      {"exact width", format("%-3s|", "abc"), "abc|"},
      {"zero width", format("%0s|", "abc"), "abc|"},
      {"quoted form is measured", format("%-6q|", "\xc3\xa9"), "\"\xc3\xa9\"   |"},
      {"hex", format("%4x|", 255), "  ff|"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Format, ListingRowLinesUpWithAccentedTitles) {
  const char* row = "%-10s %-34s %-10s %-9s %6d  %s\n";
  std::string plain = format(row, "AbC123", "Notes", "text", "public", 7, "2024-01-02 10:00");
  std::string accented = format(row, "AbC123",
                                "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
                                "e",
                                "text", "public", 7, "2024-01-02 10:00");
  EXPECT_EQ(plain,
            "AbC123     Notes                              text       public         7  "
            "2024-01-02 10:00\n");
  // Widths are counted in code points, so the extra bytes leave every column position unchanged.
  EXPECT_EQ(accented.size(), plain.size() + 4);  // four two-byte letters, same columns
  // The tail past the padded title matches byte for byte. This shows the later columns start at
  // the same place in both rows.
  EXPECT_EQ(accented.substr(accented.size() - 27), plain.substr(plain.size() - 27));
  // The header uses %6s where the rows use %6d, so "VIEWS" right-aligns over the counts.
  EXPECT_EQ(format("%-10s %-34s %-10s %-9s %6s  %s\n", "ID", "TITLE", "SYNTAX", "EXPOSURE", "VIEWS",
                   "CREATED"),
            "ID         TITLE                              SYNTAX     EXPOSURE   VIEWS  CREATED\n");
}

}  // namespace
}  // namespace qil
