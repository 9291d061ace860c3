#pragma once

#include <cstddef>
#include <cstdint>

#include "envelope/base64.h"

// Vector kernels for the bulk of base64 work. Each does what it can with the instructions the
// processor has (nothing at all without them) and says how far it got; the caller does the rest
// with the portable code.
namespace qil::base64::simd {

// Encodes blocks of 24 bytes into 32 characters while at least 28 bytes remain (a load reads 4
// bytes ahead). Returns the bytes consumed, a multiple of 24. In place as encodeTo allows.
std::size_t encodeBlocks(const std::uint8_t* in, std::size_t n, Alphabet alphabet, char* out);

// Decodes blocks of 32 alphabet characters into 24 bytes, stopping before the first block that
// holds any other character (line break, padding, foreign byte). Returns the characters
// consumed, a multiple of 32.
std::size_t decodeBlocks(const std::uint8_t* in, std::size_t n, Alphabet alphabet,
                         std::uint8_t* out);

}  // namespace qil::base64::simd
