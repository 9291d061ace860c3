/*
 * Tests the base64 codec against the RFC vectors, hand-picked good and bad inputs, and plain
 * bit-by-bit reference implementations. Round trips cover every length up to 70 bytes and a few
 * long values, in both alphabets. Other tests insert line breaks or foreign bytes at every
 * position, or put every byte value at fixed positions, and require the decoder to agree with the
 * reference. This exercises both the vector and the portable decode paths. One test checks that
 * encoding in place, from the end of the output buffer, gives the same text.
 */
#include "envelope/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qil::base64 {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bit by bit, the way RFC 4648 describes it: the reference for the table-driven code.
std::string referenceEncode(std::string_view in, Alphabet alphabet) {
  const std::string_view chars =
      alphabet == Alphabet::Standard
          ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // bits counts the accumulated bits not yet emitted, at most 7 after the inner loop. The & 63
  // masks away older bits that have shifted higher in acc.
  std::size_t bits = 0;
  unsigned acc = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += chars[(acc >> bits) & 63];
    }
  }
  // One leftover byte leaves 2 bits and two leave 4; they are shifted left to fill a six-bit value
  // with zeros.
  if (bits > 0) out += chars[(acc << (6 - bits)) & 63];
  while (alphabet == Alphabet::Standard && out.size() % 4 != 0)
    out += '=';
  return out;
}

// The reading rules, written plainly: line breaks dropped first, then the shape checked whole.
std::optional<std::string> referenceDecode(std::string_view text, Alphabet alphabet) {
  const std::string_view chars =
      alphabet == Alphabet::Standard
          ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string t;
  for (char c : text) {
    if (c != '\r' && c != '\n') t += c;
  }
  // Once line breaks are gone, standard text must be a multiple of four, and up to two trailing
  // '=' count as padding. URL text may have 2 or 3 characters over, but not 1.
  std::size_t pad = 0;
  if (alphabet == Alphabet::Standard) {
    if (t.size() % 4 != 0) return std::nullopt;
    while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=')
      ++pad;
  } else if (t.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  // A '=' anywhere but the last two places is not in chars, so find fails and the input is
  // rejected. The same holds for any '=' in the URL alphabet.
  for (std::size_t i = 0; i < t.size() - pad; ++i) {
    const std::size_t v = chars.find(t[i]);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte is emitted as soon as eight bits have gathered. Bits still left at the end are
    // dropped, which matches the decoder.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A remainder of 0 or 1 means the padding filled a whole group or followed a single character,
  // and neither can carry a byte.
  if (pad > 0 && (t.size() - pad) % 4 < 2) return std::nullopt;  // "x===" and "===="
  return out;
}

// Linear congruential steps keep bits 16 to 23 of each state. The sequence depends only on the
// seed, so a failure repeats exactly.
std::string pseudoRandomBytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

TEST(Base64Test, EncodesRfcVectorsInBothAlphabets) {
  struct Case {
    std::string_view in, standard, url;
  };
  // The last two inputs produce encodings built from the two characters in which the alphabets
  // differ, so each alphabet's own table is checked.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {"\xfb\xef\xbe\xff\xff\xff", "++++////", "----____"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(bytesOf(c.in), Alphabet::Standard), c.standard);
    EXPECT_EQ(encode(bytesOf(c.in), Alphabet::UrlNoPadding), c.url);
    EXPECT_EQ(encodedSize(c.in.size(), Alphabet::Standard), c.standard.size());
    EXPECT_EQ(encodedSize(c.in.size(), Alphabet::UrlNoPadding), c.url.size());
  }
}

TEST(Base64Test, MatchesTheReferenceAndRoundTripsEveryLength) {
  // Lengths 0 to 70 cover every remainder mod 3 and pass the 28-byte threshold of the vector
  // encoder. The texts, up to 96 characters, also pass the 32-character decode block.
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::string data = pseudoRandomBytes(n, static_cast<unsigned>(n));
    for (Alphabet a : {Alphabet::Standard, Alphabet::UrlNoPadding}) {
      const std::string text = encode(bytesOf(data), a);
      ASSERT_EQ(text, referenceEncode(data, a)) << n;
      EXPECT_EQ(decode(text, a), data) << text;
    }
  }
}

TEST(Base64Test, EncodesInPlaceFromTheEndOfTheOutput) {
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::string data = pseudoRandomBytes(n, static_cast<unsigned>(n) + 100);
    for (Alphabet a : {Alphabet::Standard, Alphabet::UrlNoPadding}) {
      // The data sits in the last n bytes of a buffer exactly the output's size, so encodeTo
      // overwrites its own input as it goes. The '?' fill shows any character left unwritten.
      std::string buf(encodedSize(n, a), '?');
      std::copy(data.begin(), data.end(), buf.end() - static_cast<long>(n));
      encodeTo({reinterpret_cast<const std::uint8_t*>(buf.data()) + buf.size() - n, n}, a,
               buf.data());
      EXPECT_EQ(buf, encode(bytesOf(data), a)) << n;
    }
  }
}

TEST(Base64Test, DecodesStandardByTheReadingRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // Line breaks may sit anywhere, even between two '=' signs. Any other foreign byte (a space, a
  // tab, a NUL, a non-ASCII byte or a URL-only character) fails the whole decode. So does padding
  // that is short, extra, or followed by more data.
  const Case cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\n", "foobar"},
      {"\nZ\rm\n9\r\nv", "foo"},
      {"\r\n", ""},
      {"Zg=\n=", "f"},
      {"Zg==\r\n", "f"},
      {"Zm8=\n", "fo"},
      {"Zh==", "f"},  // leftover bits are not checked
      {"+/8=", "\xfb\xff"},
      {"Zg", std::nullopt},  // padding missing
      {"Zm8", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"=Zm9", std::nullopt},
      {"Zm9=v", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zg==\r\nx", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zm9v YmFy", std::nullopt},
      {"Zm9v\tYmFy", std::nullopt},
      {"Zm9-", std::nullopt},
      {"Zm9_", std::nullopt},
      {std::string_view("Zm9vYmFy\0", 9), std::nullopt},
      {"Zm9v\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.text, Alphabet::Standard), c.want) << ::testing::PrintToString(c.text);
  }
}

TEST(Base64Test, DecodesUrlSafeWithoutPadding) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // In this alphabet '=', '+' and '/' are foreign, and a lone final character cannot hold a byte.
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9vYg", "foob"},
      {"Zm9v\nYg\r\n", "foob"},
      {"-_8", "\xfb\xff"},
      {"Z", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zg==", std::nullopt},
      {"Zm8=", std::nullopt},
      {"+/8", std::nullopt},
      {"Zm 8", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.text, Alphabet::UrlNoPadding), c.want) << ::testing::PrintToString(c.text);
  }
}

// A foreign character or a line break anywhere in a long value, fast path and careful path alike.
TEST(Base64Test, EveryPositionOfALongValue) {
  // The texts come out 64 characters long (standard) and 63 (URL), long enough for one
  // 32-character vector block.
  const std::string data = pseudoRandomBytes(47, 7);  // ends "xxx=": no "=" may be added
  for (Alphabet a : {Alphabet::Standard, Alphabet::UrlNoPadding}) {
    const std::string text = encode(bytesOf(data), a);
    // at runs up to and including text.size(), so insertions after the last character are tested
    // too.
    for (std::size_t at = 0; at <= text.size(); ++at) {
      std::string withBreak = text;
      withBreak.insert(at, "\r\n");
      EXPECT_EQ(decode(withBreak, a), data) << withBreak;
      // An inserted '=' always fails as well. Mid-text it is misplaced; at the end it is extra
      // padding, or a foreign character in the URL alphabet.
      for (char foreign : {'*', ' ', '=', '.'}) {
        std::string bad = text;
        bad.insert(at, 1, foreign);
        EXPECT_EQ(decode(bad, a), std::nullopt) << bad;
      }
      if (at < text.size()) {
        std::string replaced = text;
        // Replacing a character rather than adding one keeps the length valid, so only the byte
        // above 127 can cause the failure.
        replaced[at] = '\x80';
        EXPECT_EQ(decode(replaced, a), std::nullopt) << at;
      }
    }
  }
}

// Every byte value at several places of a text long enough for the vector path, both alphabets.
TEST(Base64Test, EveryByteValueAgreesWithTheReference) {
  // 96 bytes give 128 characters with no padding in either alphabet. The positions include both
  // sides of the 32-character block edges and the last character.
  const std::string data = pseudoRandomBytes(96, 11);
  for (Alphabet a : {Alphabet::Standard, Alphabet::UrlNoPadding}) {
    const std::string text = encode(bytesOf(data), a);
    for (std::size_t at : {0, 5, 17, 31, 32, 63, 100, 127}) {
      for (int c = 0; c < 256; ++c) {
        std::string t = text;
        t[at] = static_cast<char>(c);
        // ASSERT stops the test at the first mismatch instead of reporting up to 256 failures at
        // each position.
        ASSERT_EQ(decode(t, a), referenceDecode(t, a)) << at << " " << c;
      }
    }
  }
}

TEST(Base64Test, LongValuesAgreeWithTheReference) {
  // 1000 and 4096 bytes leave one byte over, and 10001 leaves two, so the tail code runs after
  // many vector blocks.
  for (std::size_t n : {1000, 4096, 10001}) {
    const std::string data = pseudoRandomBytes(n, static_cast<unsigned>(n));
    for (Alphabet a : {Alphabet::Standard, Alphabet::UrlNoPadding}) {
      const std::string text = encode(bytesOf(data), a);
      ASSERT_EQ(text, referenceEncode(data, a)) << n;
      ASSERT_EQ(decode(text, a), data) << n;
    }
  }
}

TEST(Base64Test, DecodesLineWrappedText) {
  const std::string data = pseudoRandomBytes(1000, 3);
  const std::string text = encode(bytesOf(data), Alphabet::Standard);
  std::string wrapped;
  // Lines of 76 characters hold 19 groups each. At every CRLF the vector decoder stops, and the
  // careful loop skips the break before the outer loop resumes the fast paths.
  for (std::size_t i = 0; i < text.size(); i += 76)
    wrapped += text.substr(i, 76) + "\r\n";
  EXPECT_EQ(decode(wrapped, Alphabet::Standard), data);
}

}  // namespace
}  // namespace qil::base64
