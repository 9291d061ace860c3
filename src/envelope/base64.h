#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qil::base64 {

enum class Alphabet {
  Standard,      // "+" and "/", "=" padding to a multiple of four characters
  UrlNoPadding,  // "-" and "_", no "=" at all
};

// The number of characters that encoding n bytes gives.
std::size_t encodedSize(std::size_t n, Alphabet alphabet);

// Writes exactly encodedSize(in.size()) characters at `out`. The bytes may lie at the very end of
// that output area (in.data() + in.size() == out + encodedSize(in.size())): the text then
// replaces them in place, since no character is written before the bytes it overwrites are read.
void encodeTo(std::span<const std::uint8_t> in, Alphabet alphabet, char* out);

std::string encode(std::span<const std::uint8_t> in, Alphabet alphabet);

// Decodes, skipping carriage returns and line feeds anywhere. Nothing when any other character
// is outside the alphabet, or padding is missing, misplaced or (URL-safe) present at all. Bits
// left over in the last character are ignored.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet);

// The same into `out`, which has room for (text.size() + 3) / 4 * 3 bytes; the length written,
// or nothing (with `out` holding no result). `out` may lie inside the text at or before its
// start: every byte is written only after the characters it overwrites have been read.
std::optional<std::size_t> decodeTo(std::string_view text, Alphabet alphabet, std::uint8_t* out);

}  // namespace qil::base64
