/*
 * Classifies and case-maps Unicode code points, and applies this to UTF-8 strings. ASCII is
 * decided inline. Other code points are found by binary search in sorted tables: Range lists for
 * membership, and CaseRun lists for case mappings. The string functions walk the text with
 * utf8::decode. trimSpace stops at a byte that does not decode, and equalFold matches such bytes
 * only against the identical raw byte.
 */
#include "text/unicode.h"

#include <algorithm>
#include <span>

#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace qil::unicode {
namespace {

using tables::CaseRun;
using tables::Range;

bool isAsciiSpace(unsigned char b) {
  return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

unsigned char asciiLower(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? b + 0x20 : b;
}

// upper_bound finds the first range starting after c, so only the range before it can hold c. This
// relies on the table being sorted by first and non-overlapping. For example, with [10,20] and
// [30,40], c=25 lands on [10,20] and fails because 25 > 20.
bool inRanges(std::span<const Range> table, char32_t c) {
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

// A run maps every stride-th code point from first to last by adding delta. For example, a run
// with first 100, stride 2 and delta 1 maps 102 to 103 but leaves 101 as it is.
char32_t applyRuns(std::span<const CaseRun> table, char32_t c) {
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t v, const CaseRun& r) { return v < r.first; });
  if (it == table.begin()) return c;
  const CaseRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

template <class F>
std::string mapString(std::string_view s, F map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      // The ASCII byte is passed to map as a code point and cast back to a char. Both toUpper and
      // toLower keep ASCII within ASCII.
      out.push_back(static_cast<char>(map(b)));
      s.remove_prefix(1);
      continue;
    }
    auto d = utf8::decode(s);
    if (d.valid) {
      utf8::append(out, map(d.cp));
    } else {
      out.push_back(s[0]);
    }
    s.remove_prefix(d.length);
  }
  return out;
}

}  // namespace

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Both ends are trimmed independently. A leading byte that does not decode stops the front loop;
// at the back, a sequence that does not decode or does not reach the end stops the back loop.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      s.remove_prefix(1);
      continue;
    }
    auto d = utf8::decode(s);
    if (!d.valid || !isSpace(d.cp)) break;
    s.remove_prefix(d.length);
  }
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back over continuation bytes to where the last sequence would start; a lead byte can
    // never be a continuation byte, so a sequence found here is also what forward decoding finds.
    std::size_t start = s.size() - 1;
    // The walk back is capped at three continuation bytes, because a UTF-8 sequence is at most
    // four bytes long.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto d = utf8::decode(s.substr(start));
    // The decoded sequence must end exactly at the end of the string. If it does not, the trailing
    // bytes are stray continuations rather than a space, and trimming stops.
    if (!d.valid || start + d.length != s.size() || !isSpace(d.cp)) break;
    s.remove_suffix(d.length);
  }
  return s;
}

char32_t toUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  return applyRuns(tables::kToUpper, c);
}

char32_t toLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return applyRuns(tables::kToLower, c);
}

// Non-ASCII characters use their own fold table, separate from kToLower.
char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return applyRuns(tables::kFold, c);
}

std::string toUpper(std::string_view s) {
  return mapString(s, [](char32_t c) { return toUpper(c); });
}

std::string toLower(std::string_view s) {
  return mapString(s, [](char32_t c) { return toLower(c); });
}

// When either side's next byte is non-ASCII, both sides are decoded. Their lengths may differ, so
// inputs of different byte lengths can still match. The result is true only when both run out
// together.
bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ba = static_cast<unsigned char>(a[0]);
    auto bb = static_cast<unsigned char>(b[0]);
    if (ba < 0x80 && bb < 0x80) {
      if (asciiLower(ba) != asciiLower(bb)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    auto da = utf8::decode(a);
    auto db = utf8::decode(b);
    if (!da.valid || !db.valid) {
      if (da.valid != db.valid || ba != bb) return false;
    } else if (fold(da.cp) != fold(db.cp)) {
      return false;
    }
    a.remove_prefix(da.length);
    b.remove_prefix(db.length);
  }
  return a.empty() && b.empty();
}

bool isPrintable(char32_t c) {
  // In ASCII, space through tilde count as printable; controls and DEL do not.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return inRanges(tables::kPrintable, c);
}

}  // namespace qil::unicode
