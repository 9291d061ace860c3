#pragma once

// Shared pieces of the fuzz targets: a failing check that libFuzzer reports as a crash, input
// slicing, and oracles written independently of the library's own helpers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/die.h"

namespace qilfuzz {

// A violated property: the fuzzer stores the input as a crash artifact.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "detail (%zu bytes): ", detail.size());
    for (unsigned char c : detail) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

#define QIL_FUZZ_CHECK(cond, detail)               \
  do {                                             \
    if (!(cond)) ::qilfuzz::fail(#cond, (detail)); \
  } while (0)

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes: "a\0b" gives a and b; an empty input gives no words.
inline std::vector<std::string> splitAtNul(std::string_view in) {
  std::vector<std::string> words;
  if (in.empty()) return words;
  for (;;) {
    std::size_t nul = in.find('\0');
    words.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  return words;
}

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF), written here from the
// definition rather than taken from the library under test.
inline bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp, min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1Fu, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0Fu, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07u, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The code point at the start of s and its length in bytes; length 1 and valid false for a byte
// that starts no well-formed sequence.
struct CodePoint {
  std::uint32_t cp;
  std::size_t length;
  bool valid;
};
inline CodePoint firstCodePoint(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const std::string_view head = s.substr(0, len);
    if (!validUtf8(head)) continue;
    const auto b = static_cast<unsigned char>(s[0]);
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < len; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(s[k]) & 0x3Fu);
    return {cp, len, true};
  }
  return {0xFFFD, 1, false};
}

// Unicode's White_Space property.
inline bool isWhiteSpace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// White space removed from both ends; bytes that are not valid UTF-8 are never white space.
inline std::string_view trimWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    const CodePoint d = firstCodePoint(s);
    if (!d.valid || !isWhiteSpace(d.cp)) break;
    s.remove_prefix(d.length);
  }
  for (;;) {
    bool cut = false;
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
      const std::string_view tail = s.substr(s.size() - len);
      const CodePoint d = firstCodePoint(tail);
      if (d.valid && d.length == len && isWhiteSpace(d.cp)) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}

inline void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// die() must not end the fuzzer: it throws FatalExit, which the targets catch and examine.
struct ThrowingDie {
  ThrowingDie() { qil::setFatalHandler(&qil::throwingFatalHandler); }
};
inline const ThrowingDie installThrowingDie;

}  // namespace qilfuzz
