#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qil {

// One argument of a printf-style message.
class FmtArg {
 public:
  enum class Kind { Text, Signed, Unsigned };

  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}      // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}    // NOLINT
  FmtArg(const char* s) : kind_(Kind::Text), text_(s) {}           // NOLINT
  FmtArg(const Error& e) : kind_(Kind::Text), text_(e.message) {}  // NOLINT
  template <std::signed_integral I>
  FmtArg(I v) : kind_(Kind::Signed), signed_(v) {}  // NOLINT
  template <std::unsigned_integral U>
  FmtArg(U v) : kind_(Kind::Unsigned), unsigned_(v) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t asSigned() const { return signed_; }
  uint64_t asUnsigned() const { return unsigned_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
};

// Formats with the placeholders %s and %v (a text unchanged, a number in decimal, an Error's
// message), %q (see quote), %d (decimal), %x (lower-case hexadecimal; a text as the hexadecimal
// of its bytes) and %%, with an optional "-" and a minimum width counted in code points (e.g.
// "%-34s", "%6d"): spaces pad on the left, or on the right after "-"; a longer value is kept
// whole. A placeholder without an argument, an unknown verb, or an argument without a placeholder
// is marked in the output ("%!s(MISSING)", "%!y(value)", "%!(EXTRA)") rather than crashing.
std::string formatv(std::string_view fmt, std::span<const FmtArg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  const std::array<FmtArg, sizeof...(A)> list{FmtArg(args)...};
  return formatv(fmt, list);
}

// The "%q" form: the text in double quotes. Inside, '"' and '\\' get a backslash before them;
// tab, line feed, carriage return, bell, backspace, form feed and vertical tab print as \t \n \r
// \a \b \f \v; other controls below U+0020, DEL and bytes that are not valid UTF-8 print as \x and
// two lower-case hex digits; printable non-ASCII characters (unicode::isPrintable) print
// unchanged; other non-ASCII characters print as \u and four hex digits, or \U and eight above
// U+FFFF.
std::string quote(std::string_view s);

enum class LineBreaks { Keep, Escape };

// Outside text made safe to show on a terminal: ESC and every other control below U+0020 but tab
// and line feed, DEL, C1 controls (U+0080-U+009F), the bidirectional controls (U+202A-U+202E,
// U+2066-U+2069) and bytes that are not valid UTF-8 become visible escapes spelled as in quote
// (\x1b, \r, \u202e, \xff), without the quotes. With LineBreaks::Escape tab and line feed are
// escaped too (\t, \n), so the text stays on one line. Everything else is kept as it is.
std::string terminalSafe(std::string_view s, LineBreaks breaks = LineBreaks::Keep);
// The same, appended to `out` (for tables built row by row without a string per field).
void appendTerminalSafe(std::string& out, std::string_view s, LineBreaks breaks);

}  // namespace qil
