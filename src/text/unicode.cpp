#include "text/unicode.h"

#include "text/utf8.h"

namespace qil::unicode {

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto d = utf8::decode(s);
    if (!d.valid || !isSpace(d.cp)) break;
    s.remove_prefix(d.length);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    auto d = utf8::decode(s.substr(start));
    if (!d.valid || start + d.length != s.size() || !isSpace(d.cp)) break;
    s.remove_suffix(d.length);
  }
  return s;
}

// Placeholder mappings until the generated tables land: ASCII only.
char32_t toUpper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
char32_t toLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
char32_t fold(char32_t c) { return toLower(c); }

namespace {
template <class F>
std::string mapString(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto d = utf8::decode(s);
    if (!d.valid) {
      out.push_back(s[0]);
      s.remove_prefix(1);
      continue;
    }
    utf8::append(out, f(d.cp));
    s.remove_prefix(d.length);
  }
  return out;
}
}  // namespace

std::string toUpper(std::string_view s) { return mapString(s, [](char32_t c) { return toUpper(c); }); }
std::string toLower(std::string_view s) { return mapString(s, [](char32_t c) { return toLower(c); }); }

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto da = utf8::decode(a);
    auto db = utf8::decode(b);
    if (!da.valid || !db.valid) {
      if (da.valid != db.valid || a[0] != b[0]) return false;
    } else if (fold(da.cp) != fold(db.cp)) {
      return false;
    }
    a.remove_prefix(da.length);
    b.remove_prefix(db.length);
  }
  return a.empty() && b.empty();
}

bool isPrintable(char32_t c) { return c == 0x20 || (c > 0x20 && c != 0x7F && !isSpace(c)); }

}  // namespace qil::unicode
