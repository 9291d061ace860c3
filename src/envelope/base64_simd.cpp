#include "envelope/base64_simd.h"

#include <array>
#include <string_view>

// AVX2 on x86-64 with GCC or Clang, chosen at run time; other targets use the portable code only.
#if defined(__x86_64__) && defined(__GNUC__)
#define QIL_BASE64_AVX2 1
#include <immintrin.h>
#endif

namespace qil::base64::simd {

#ifdef QIL_BASE64_AVX2

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encoding: each 6-bit value is sorted into one of 14 ranges that share the distance from value to
// character: 0 for 26..51, 1..10 for 52..61, 11 for 62, 12 for 63, 13 for 0..25.
constexpr std::array<std::int8_t, 16> makeEncodeOffsets(std::string_view a) {
  std::array<std::int8_t, 16> t{};
  t[0] = static_cast<std::int8_t>(a[26] - 26);
  for (int k = 1; k <= 12; ++k)
    t[k] = static_cast<std::int8_t>(a[51 + k] - (51 + k));
  t[13] = static_cast<std::int8_t>(a[0]);
  return t;
}

// Decoding works on the two nibbles of each character. The high nibbles fall into classes (one
// bit each) by which low nibbles make an alphabet character with them; a character is foreign
// when its low nibble is marked invalid for its high nibble's class. Within a high nibble all
// characters share the distance to their value, except one special character per alphabet.
struct DecodeLuts {
  std::array<std::uint8_t, 16> loInvalid{};
  std::array<std::uint8_t, 16> hiClass{};
  std::array<std::int8_t, 16> roll{};  // [hi]; [0] for the special character
  std::uint8_t special = 0;
  std::uint8_t specialHi = 0;
  bool fits = true;  // the alphabet has the shape described
};

constexpr DecodeLuts makeDecodeLuts(std::string_view a) {
  DecodeLuts t;
  std::array<std::uint16_t, 16> valid{};
  for (char c : a) {
    const auto u = static_cast<unsigned char>(c);
    valid[u >> 4] = static_cast<std::uint16_t>(valid[u >> 4] | (1u << (u & 15)));
  }
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  for (int hi = 0; hi < 16; ++hi) {
    int g = 0;
    while (g < count && groups[g] != valid[hi])
      ++g;
    if (g == count) {
      if (count == 8) t.fits = false;
      if (count == 8) return t;
      groups[count++] = valid[hi];
    }
    t.hiClass[hi] = static_cast<std::uint8_t>(1u << g);
  }
  for (int lo = 0; lo < 16; ++lo) {
    for (int g = 0; g < count; ++g) {
      if (((groups[g] >> lo) & 1) == 0) {
        t.loInvalid[lo] = static_cast<std::uint8_t>(t.loInvalid[lo] | (1u << g));
      }
    }
  }
  std::array<bool, 16> seen{};
  for (int v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(a[v]);
    const int hi = c >> 4;
    const auto off = static_cast<std::int8_t>(v - c);
    if (!seen[hi]) {
      seen[hi] = true;
      t.roll[hi] = off;
    } else if (t.roll[hi] != off) {
      if (t.special != 0 || hi == 0) t.fits = false;
      t.special = c;
      t.specialHi = static_cast<std::uint8_t>(hi);
      t.roll[0] = off;
    }
  }
  return t;
}

constexpr auto kStandardOffsets = makeEncodeOffsets(kStandard);
constexpr auto kUrlOffsets = makeEncodeOffsets(kUrl);
constexpr DecodeLuts kStandardLuts = makeDecodeLuts(kStandard);
constexpr DecodeLuts kUrlLuts = makeDecodeLuts(kUrl);
static_assert(kStandardLuts.fits && kUrlLuts.fits);

bool haveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

__attribute__((target("avx2"))) __m256i broadcast16(const void* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) std::size_t encodeAvx2(const std::uint8_t* in, std::size_t n,
                                                       const std::array<std::int8_t, 16>& offsets,
                                                       char* out) {
  // Per 32-bit lane, three input bytes s0 s1 s2 are spread to s1 s0 s2 s1; two multiplies then
  // move each 6-bit field into a byte of its own.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i maskAC = _mm256_set1_epi32(0x0fc0fc00);
  const __m256i mulAC = _mm256_set1_epi32(0x04000040);
  const __m256i maskBD = _mm256_set1_epi32(0x003f03f0);
  const __m256i mulBD = _mm256_set1_epi32(0x01000010);
  const __m256i lut = broadcast16(offsets.data());
  const __m256i v51 = _mm256_set1_epi8(51);
  const __m256i v26 = _mm256_set1_epi8(26);
  const __m256i v13 = _mm256_set1_epi8(13);
  std::size_t i = 0;
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i v =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, maskAC), mulAC);
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, maskBD), mulBD);
    const __m256i values = _mm256_or_si256(ac, bd);
    const __m256i range = _mm256_or_si256(_mm256_subs_epu8(values, v51),
                                          _mm256_and_si256(_mm256_cmpgt_epi8(v26, values), v13));
    const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(lut, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t decodeAvx2(const std::uint8_t* in, std::size_t n,
                                                       const DecodeLuts& t, std::uint8_t* out) {
  const __m256i loLut = broadcast16(t.loInvalid.data());
  const __m256i hiLut = broadcast16(t.hiClass.data());
  const __m256i rollLut = broadcast16(t.roll.data());
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i special = _mm256_set1_epi8(static_cast<char>(t.special));
  const __m256i toRow0 = _mm256_set1_epi8(static_cast<char>(-t.specialHi));
  // Four 6-bit values per lane become one 24-bit number, whose three bytes are then gathered.
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32, out += 24) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i foreign =
        _mm256_and_si256(_mm256_shuffle_epi8(loLut, lo), _mm256_shuffle_epi8(hiLut, hi));
    if (!_mm256_testz_si256(foreign, foreign)) break;
    const __m256i row =
        _mm256_add_epi8(hi, _mm256_and_si256(_mm256_cmpeq_epi8(v, special), toRow0));
    const __m256i values = _mm256_add_epi8(v, _mm256_shuffle_epi8(rollLut, row));
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, gather), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

}  // namespace

std::size_t encodeBlocks(const std::uint8_t* in, std::size_t n, Alphabet alphabet, char* out) {
  if (n < 28 || !haveAvx2()) return 0;
  return encodeAvx2(in, n, alphabet == Alphabet::Standard ? kStandardOffsets : kUrlOffsets, out);
}

std::size_t decodeBlocks(const std::uint8_t* in, std::size_t n, Alphabet alphabet,
                         std::uint8_t* out) {
  if (n < 32 || !haveAvx2()) return 0;
  return decodeAvx2(in, n, alphabet == Alphabet::Standard ? kStandardLuts : kUrlLuts, out);
}

#else

std::size_t encodeBlocks(const std::uint8_t*, std::size_t, Alphabet, char*) {
  return 0;
}
std::size_t decodeBlocks(const std::uint8_t*, std::size_t, Alphabet, std::uint8_t*) {
  return 0;
}

#endif

}  // namespace qil::base64::simd
