/*
 * Checks that a DER-encoded P-256 signature becomes r and s right-aligned in 64 bytes, and that
 * malformed or non-canonical encodings are refused.
 */
#include "envelope/der_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qil::crypto {
namespace {

// Turns each pair of hex digits into a byte; the loop bound drops a lone last digit.
std::vector<std::uint8_t> hex(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

const std::string k32a(64, 'a');  // 32 bytes 0xaa: needs a leading zero
// 32 bytes starting with 0x7b, whose high bit is clear, so no leading zero is needed.
const std::string k32b = "7" + std::string(63, 'b');

TEST(P256SignatureFromDer, CanonicalFormsGiveRAndSRightAligned) {
  // Length 0x45 is 69 bytes: r takes 2 + 33 with its sign byte, and s takes 2 + 32.
  auto raw = p256SignatureFromDer(hex("3045022100" + k32a + "0220" + k32b));
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)[0], 0xaa);
  EXPECT_EQ((*raw)[31], 0xaa);
  EXPECT_EQ((*raw)[32], 0x7b);
  EXPECT_EQ((*raw)[63], 0xbb);

  // Short integers are padded on the left.
  raw = p256SignatureFromDer(hex("3007020101020200ff"));
  ASSERT_TRUE(raw);
  // s is encoded as 00 ff: the zero is only a sign byte before 0xff and is stripped, so 0xff lands
  // at byte 63 and byte 62 is padding.
  EXPECT_EQ((*raw)[30], 0x00);
  EXPECT_EQ((*raw)[31], 0x01);
  EXPECT_EQ((*raw)[62], 0x00);
  EXPECT_EQ((*raw)[63], 0xff);
}

TEST(P256SignatureFromDer, RefusesEverythingElse) {
  const struct {
    const char* name;
    std::string der;
  } cases[] = {
      {"empty", ""},
      {"not a sequence", "3106020101020101"},
      {"length too long", "3007020101020101"},
      {"trailing byte", "300602010102010100"},
      {"long-form length", "308106020101020101"},
      {"negative r", "3006020181020101"},
      {"needless leading zero", "300702020001020101"},
      {"lone zero", "3006020100020101"},
      {"empty integer", "30050200020101"},
      {"33 bytes without the sign byte", "3045022101" + k32a + "0220" + k32b},
      {"one integer", "3003020101"},
      {"three integers", "3009020101020101020101"},
      {"not an integer", "3006040101020101"},
  };
  // If a case is wrongly accepted, its name is printed.
  for (const auto& c : cases)
    EXPECT_FALSE(p256SignatureFromDer(hex(c.der))) << c.name;
}

}  // namespace
}  // namespace qil::crypto
