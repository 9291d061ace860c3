#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qil::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoding step: the code point at the start of `s` and the bytes it used. An invalid or
// truncated sequence (overlong forms, surrogates and values above U+10FFFF included) gives
// valid == false and length 1, so callers can treat the byte on its own. An empty s gives
// valid == false and length 0.
struct Decoded {
  char32_t cp;
  std::size_t length;
  bool valid;
};
Decoded decode(std::string_view s);

// Appends the UTF-8 form of cp; a value that is no Unicode scalar value (a surrogate, or above
// U+10FFFF) appends U+FFFD, so the output is always valid UTF-8.
void append(std::string& out, char32_t cp);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string replaceInvalid(std::string_view s);

// Number of code points, every invalid byte counting as one.
std::size_t countCodePoints(std::string_view s);

// The longest prefix of s that holds at most n code points (invalid bytes count as one each).
std::string_view prefixCodePoints(std::string_view s, std::size_t n);

// UTF-8 of UTF-16LE code units (no byte-order mark): a final odd byte is dropped, an unpaired
// surrogate becomes U+FFFD.
std::string fromUtf16le(std::string_view units);

}  // namespace qil::utf8
