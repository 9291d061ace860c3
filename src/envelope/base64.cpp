/*
 * Encodes bytes as base64 text and decodes text back to bytes, in the padded standard alphabet or
 * the unpadded URL-safe one. Both directions first hand the bulk to the vector kernels, which
 * report how far they got, and then carry on from that point with table-driven portable loops.
 * Encoding reads three bytes as one 24-bit number and looks up each 12-bit half in a pair table.
 * Decoding ORs four pre-shifted table entries per group and falls back to a per-character loop for
 * line breaks, padding, foreign bytes and the end of the text. All tables are built at compile
 * time from the alphabet strings.
 */
#include "envelope/base64.h"

#include <array>
#include <cstring>

#include "envelope/base64_simd.h"
#include "platform/large_pages.h"

namespace qil::base64 {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encoding: every 12-bit group maps to its two characters, so three bytes take two lookups.
using PairTable = std::array<char, 2 * 4096>;

// Entry i holds the characters for the high and low six bits of i; for example, i = 65 gives
// alphabet[1] twice, "BB".
constexpr PairTable makePairs(std::string_view alphabet) {
  PairTable t{};
  for (std::size_t i = 0; i < 4096; ++i) {
    t[2 * i] = alphabet[i >> 6];
    t[2 * i + 1] = alphabet[i & 63];
  }
  return t;
}

constexpr PairTable kStandardPairs = makePairs(kStandard);
constexpr PairTable kUrlPairs = makePairs(kUrl);

// Decoding: a class per input byte for the careful path, and four tables with the value already
// shifted into place for the fast path, where any byte outside the alphabet sets the top bit.
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kSkip = 65;
constexpr std::uint8_t kBad = 66;
// Bit 31 lies above the 24 bits that a valid group fills, so ORing four entries keeps it set when
// any of the four bytes is not an alphabet character.
constexpr std::uint32_t kFastBad = 0x80000000u;

struct DecodeTables {
  std::array<std::uint8_t, 256> cls{};
  std::array<std::array<std::uint32_t, 256>, 4> fast{};
};

// Every byte starts as kBad. Alphabet characters get their value, CR and LF are skipped, and '='
// means padding only in the padded alphabet, so the URL table rejects it. fast[k] holds the value
// already shifted to position k of a group: a value of 1 at k = 0 becomes 1 << 18.
constexpr DecodeTables makeDecode(std::string_view alphabet, bool padded) {
  DecodeTables t{};
  for (auto& c : t.cls)
    c = kBad;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t.cls[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  t.cls['\r'] = kSkip;
  t.cls['\n'] = kSkip;
  if (padded) t.cls['='] = kPad;
  for (std::size_t c = 0; c < 256; ++c) {
    for (int k = 0; k < 4; ++k) {
      // Classes 64 and above, including skip and pad, become kFastBad, so the fast path hands them
      // to the careful loop.
      t.fast[k][c] = t.cls[c] < 64 ? std::uint32_t{t.cls[c]} << (18 - 6 * k) : kFastBad;
    }
  }
  return t;
}

constexpr DecodeTables kStandardDecode = makeDecode(kStandard, true);
constexpr DecodeTables kUrlDecode = makeDecode(kUrl, false);

inline void put3(std::uint8_t*& o, std::uint32_t x) {
  o[0] = static_cast<std::uint8_t>(x >> 16);
  o[1] = static_cast<std::uint8_t>(x >> 8);
  o[2] = static_cast<std::uint8_t>(x);
  o += 3;
}

}  // namespace

// The standard form rounds up to whole groups of four. The URL form writes one character more than
// the leftover bytes: 5 bytes give 4 + 3 = 7 characters, while standard gives 8.
std::size_t encodedSize(std::size_t n, Alphabet alphabet) {
  if (alphabet == Alphabet::Standard) return (n + 2) / 3 * 4;
  return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
}

void encodeTo(std::span<const std::uint8_t> in, Alphabet alphabet, char* out) {
  const char* pairs = alphabet == Alphabet::Standard ? kStandardPairs.data() : kUrlPairs.data();
  const std::uint8_t* p = in.data();
  const std::size_t n = in.size();
  // The kernel consumes a multiple of 24 bytes, each 24 giving 32 characters, which is why out
  // moves by i / 3 * 4.
  std::size_t i = simd::encodeBlocks(p, n, alphabet, out);
  out += i / 3 * 4;
  // Each pass reads all six bytes into a and b before writing any of its eight characters, and the
  // in-place use relies on that order.
  for (; i + 6 <= n; i += 6, out += 8) {
    const std::uint32_t a = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2];
    const std::uint32_t b = std::uint32_t{p[i + 3]} << 16 | std::uint32_t{p[i + 4]} << 8 | p[i + 5];
    std::memcpy(out, pairs + 2 * (a >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (a & 0xfff), 2);
    std::memcpy(out + 4, pairs + 2 * (b >> 12), 2);
    std::memcpy(out + 6, pairs + 2 * (b & 0xfff), 2);
  }
  for (; i + 3 <= n; i += 3, out += 4) {
    const std::uint32_t a = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2];
    std::memcpy(out, pairs + 2 * (a >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (a & 0xfff), 2);
  }
  // With one byte left, a = 0x66 ("f") becomes 0x660000, giving characters 25 and 32, "Zg", plus
  // "==" in the standard alphabet.
  const std::size_t rest = n - i;
  if (rest == 0) return;
  const std::string_view alpha = alphabet == Alphabet::Standard ? kStandard : kUrl;
  // The missing low byte is zero, so the last character written carries zero fill bits.
  const std::uint32_t a =
      std::uint32_t{p[i]} << 16 | (rest == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
  *out++ = alpha[a >> 18];
  *out++ = alpha[(a >> 12) & 63];
  if (rest == 2) *out++ = alpha[(a >> 6) & 63];
  if (alphabet == Alphabet::Standard) {
    *out++ = '=';
    if (rest == 1) *out++ = '=';
  }
}

std::string encode(std::span<const std::uint8_t> in, Alphabet alphabet) {
  const std::size_t size = encodedSize(in.size(), alphabet);
  std::string out;
  out.reserve(size);
  adviseLargePages(out.data(), size);
  out.resize(size);
  encodeTo(in, alphabet, out.data());
  return out;
}

// The buffer is sized for the most output possible, for example 10 characters give (10 + 3) / 4 *
// 3 = 9 bytes, and is then trimmed to the length that decodeTo reports.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet) {
  const std::size_t most = (text.size() + 3) / 4 * 3;
  std::string out;
  out.reserve(most);
  adviseLargePages(out.data(), most);
  out.resize(most);
  const auto n = decodeTo(text, alphabet, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::optional<std::size_t> decodeTo(std::string_view text, Alphabet alphabet,
                                    std::uint8_t* const begin) {
  const DecodeTables& t = alphabet == Alphabet::Standard ? kStandardDecode : kUrlDecode;
  const auto& f0 = t.fast[0];
  const auto& f1 = t.fast[1];
  const auto& f2 = t.fast[2];
  const auto& f3 = t.fast[3];
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();

  std::uint8_t* o = begin;
  std::size_t i = 0;
  // Each pass runs the fast loops as far as they go and then decodes one group by hand. A complete
  // group continues the outer loop, so the fast paths resume after a line break; anything else
  // ends decoding.
  for (;;) {
    // Whole groups of four alphabet characters: the bulk of any real input.
    const std::size_t blocks = simd::decodeBlocks(s + i, n - i, alphabet, o);
    i += blocks;
    o += blocks / 4 * 3;
    for (; i + 8 <= n; i += 8) {
      const std::uint32_t x = f0[s[i]] | f1[s[i + 1]] | f2[s[i + 2]] | f3[s[i + 3]];
      const std::uint32_t y = f0[s[i + 4]] | f1[s[i + 5]] | f2[s[i + 6]] | f3[s[i + 7]];
      // A CR, LF, '=' or foreign byte anywhere in the eight stops the loop without writing,
      // leaving i at the first group of the pair for the loops below.
      if ((x | y) & kFastBad) break;
      put3(o, x);
      put3(o, y);
    }
    for (; i + 4 <= n; i += 4) {
      const std::uint32_t x = f0[s[i]] | f1[s[i + 1]] | f2[s[i + 2]] | f3[s[i + 3]];
      if (x & kFastBad) break;
      put3(o, x);
    }

    // One group character by character: line breaks, padding, foreign characters, the end.
    std::uint32_t x = 0;
    int j = 0;
    bool padded = false;
    // Collects up to four values. j counts the values so far, and i moves past every byte read,
    // including the '=' that stops the loop.
    while (j < 4 && i < n) {
      const std::uint8_t c = t.cls[s[i++]];
      if (c < 64) {
        x |= std::uint32_t{c} << (18 - 6 * j++);
      } else if (c == kSkip) {
        continue;
      } else if (c == kPad) {
        padded = true;
        break;
      } else {
        return std::nullopt;
      }
    }
    if (j == 4) {
      put3(o, x);
      continue;
    }
    // When j is 2 a second '=' must follow, with only line breaks between. When j is 3 its single
    // '=' is enough. So "Zg=\n=" passes, while "Z===" fails on j.
    if (padded) {
      // "xx==" or "xxx=", then nothing but line breaks.
      if (j < 2) return std::nullopt;
      if (j == 2) {
        while (i < n && t.cls[s[i]] == kSkip)
          ++i;
        if (i == n || t.cls[s[i]] != kPad) return std::nullopt;
        ++i;
      }
      while (i < n && t.cls[s[i]] == kSkip)
        ++i;
      if (i != n) return std::nullopt;
    } else if (j != 0 && (alphabet == Alphabet::Standard || j == 1)) {
      return std::nullopt;  // input ended inside a group
    }
    // Two values give one byte and three give two. The low bits of the last value are dropped
    // without any check.
    if (j >= 2) *o++ = static_cast<std::uint8_t>(x >> 16);
    if (j == 3) *o++ = static_cast<std::uint8_t>(x >> 8);
    break;
  }
  return static_cast<std::size_t>(o - begin);
}

}  // namespace qil::base64
