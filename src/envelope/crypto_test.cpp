/*
 * Checks the crypto seam against published vectors and fixed fixtures: AES-GCM sealing and
 * opening, including in place, tampering, progress slices and size errors; then
 * PBKDF2-HMAC-SHA-256, SHA-256, a P-256 signature check, random bytes and wiping. A Status is
 * truthy when it holds an error, so ASSERT_FALSE on a seal or derivation means it succeeded, and
 * EXPECT_TRUE means it was refused.
 */
#include "envelope/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qil::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time. An odd trailing digit is ignored, and an empty string gives no
// bytes, which the vectors use for empty plaintext or additional data.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Views the string's bytes without a terminator, so bytesOf("s") is one byte.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Records a test failure when make refuses the key, instead of stopping the test.
AesGcm makeOrFail(const Bytes& key) {
  auto aead = AesGcm::make(key);
  if (!aead) ADD_FAILURE() << aead.error().message;
  return std::move(aead).value();
}

// Test cases 13 to 16 of McGrew and Viega, "The Galois/Counter Mode of Operation": AES-256,
// 96-bit IV, with and without plaintext and additional data.
struct GcmVector {
  // Every text field but name is hex read by hex(); an empty one gives no bytes.
  const char* name;
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};
const GcmVector kGcmVectors[] = {
    {"case13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
     "b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b105682"
     "8838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
     "b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b105682"
     "8838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, PublishedVectorsSealAndOpen) {
  for (const GcmVector& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    AesGcm aead = makeOrFail(hex(v.key));
    const Bytes iv = hex(v.iv), plaintext = hex(v.plaintext), aad = hex(v.aad);
    Bytes expected = hex(v.ciphertext);
    const Bytes tag = hex(v.tag);
    // Seal writes the ciphertext and then the tag, so the expected output is the two joined.
    expected.insert(expected.end(), tag.begin(), tag.end());

    Bytes sealed(plaintext.size() + kGcmTagSize);
    ASSERT_FALSE(aead.seal(iv, plaintext, aad, sealed));
    EXPECT_EQ(sealed, expected);

    // The same object opens after sealing, and opens again after a failed open.
    Bytes opened(plaintext.size());
    ASSERT_TRUE(aead.open(iv, sealed, aad, opened));
    EXPECT_EQ(opened, plaintext);
    // Byte 0 is ciphertext, or the first tag byte in case13 where the plaintext is empty; the last
    // byte is always in the tag. Flipping either must fail the tag check.
    for (std::size_t at : {std::size_t{0}, sealed.size() - 1}) {
      Bytes tampered = sealed;
      tampered[at] ^= 0x01;
      EXPECT_FALSE(aead.open(iv, tampered, aad, opened)) << "byte " << at;
    }
    if (!aad.empty()) {
      EXPECT_FALSE(aead.open(iv, sealed, {}, opened));
    }
    // A successful open right after failed ones shows that each call re-initialises the shared
    // context.
    ASSERT_TRUE(aead.open(iv, sealed, aad, opened));
    EXPECT_EQ(opened, plaintext);
  }
}

TEST(AesGcmTest, SealsAndOpensInPlace) {
  // Case15 has no additional data, so passing none still matches the published result.
  const GcmVector& v = kGcmVectors[2];
  AesGcm aead = makeOrFail(hex(v.key));
  const Bytes plaintext = hex(v.plaintext);
  Bytes expected = hex(v.ciphertext);
  const Bytes tag = hex(v.tag);
  expected.insert(expected.end(), tag.begin(), tag.end());

  Bytes buf = plaintext;
  buf.resize(plaintext.size() + kGcmTagSize);
  // The plaintext view covers the first 64 bytes of buf while the output is all of buf, the one
  // overlap seal allows.
  ASSERT_FALSE(aead.seal(hex(v.iv), {buf.data(), plaintext.size()}, {}, buf));
  EXPECT_EQ(buf, expected);
  ASSERT_TRUE(aead.open(hex(v.iv), buf, {}, {buf.data(), plaintext.size()}));
  buf.resize(plaintext.size());
  EXPECT_EQ(buf, plaintext);
}

TEST(AesGcmTest, SealReportsProgressInSlices) {
  AesGcm aead = makeOrFail(Bytes(32, 3));
  // Three full slices plus 5 bytes, so the callback should see 49152, 98304 and 147456, then
  // 147477, the sealed size with the tag.
  const Bytes nonce(12, 4), plaintext(3 * AesGcm::kSealSlice + 5, 'p');
  Bytes plain(plaintext.size() + kGcmTagSize), reported(plain.size());
  // A seal without a callback gives the reference output that each reported range is compared
  // against.
  ASSERT_FALSE(aead.seal(nonce, plaintext, {}, plain));
  std::vector<std::size_t> calls;
  ASSERT_FALSE(aead.seal(nonce, plaintext, {}, reported, [&](std::size_t done) {
    // What became final is what the plain seal gives, and may be overwritten.
    const auto from = static_cast<long>(calls.empty() ? 0 : calls.back());
    const auto to = static_cast<long>(done);
    EXPECT_TRUE(std::equal(reported.begin() + from, reported.begin() + to, plain.begin() + from));
    // Each range is zeroed once reported. Later ranges, the last of which holds the tag, must
    // still match the reference, so the seal cannot be reading back bytes it has declared final.
    std::fill(reported.begin() + from, reported.begin() + to, 0);
    calls.push_back(done);
  }));
  const std::vector<std::size_t> want = {AesGcm::kSealSlice, 2 * AesGcm::kSealSlice,
                                         3 * AesGcm::kSealSlice, plain.size()};
  EXPECT_EQ(calls, want);
}

TEST(AesGcmTest, RefusesBadSizes) {
  // Sizes next to the valid ones, and 0, must fail with the exact message naming the size.
  for (std::size_t size : {0, 15, 31, 33}) {
    auto aead = AesGcm::make(Bytes(size, 1));
    ASSERT_FALSE(aead) << size;
    EXPECT_EQ(aead.error().message, "invalid AES key size " + std::to_string(size));
  }
  EXPECT_TRUE(AesGcm::make(Bytes(16, 1)));
  EXPECT_TRUE(AesGcm::make(Bytes(24, 1)));

  AesGcm aead = makeOrFail(Bytes(32, 7));
  const Bytes nonce(12, 0);
  Bytes sealed(4 + kGcmTagSize);
  ASSERT_FALSE(aead.seal(nonce, Bytes(4, 'x'), {}, sealed));
  Bytes out(4);
  EXPECT_TRUE(aead.open(nonce, sealed, {}, out));
  // Nonces of 11 and 16 bytes, and sealed input shorter than one tag, are all refused before any
  // decryption.
  EXPECT_FALSE(aead.open(Bytes(11, 0), sealed, {}, out));
  EXPECT_FALSE(aead.open(Bytes(16, 0), sealed, {}, out));
  EXPECT_FALSE(aead.open(nonce, Bytes(kGcmTagSize - 1, 0), {}, {}));
  // Refused seals: first a 16-byte nonce, then an output with no room for the tag.
  EXPECT_TRUE(aead.seal(Bytes(16, 0), Bytes(4, 'x'), {}, sealed));
  Bytes tooShort(4);
  EXPECT_TRUE(aead.seal(nonce, Bytes(4, 'x'), {}, tooShort));
}

TEST(Pbkdf2Test, PublishedVectors) {
  // RFC 7914 section 11.
  struct Case {
    std::string_view password, salt;
    std::uint32_t iterations;
    const char* derived;
  };
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d"
       "77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51"
       "c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  // Each case derives 64 bytes, which is two SHA-256-sized blocks of PBKDF2 output.
  for (const Case& c : cases) {
    Bytes out(64);
    ASSERT_FALSE(pbkdf2Sha256(c.password, bytesOf(c.salt), c.iterations, out));
    EXPECT_EQ(out, hex(c.derived)) << c.password;
    // A shorter output is the prefix of the longer one.
    Bytes key(32);
    ASSERT_FALSE(pbkdf2Sha256(c.password, bytesOf(c.salt), c.iterations, key));
    EXPECT_EQ(key, Bytes(out.begin(), out.begin() + 32));
  }
}

TEST(Pbkdf2Test, TakesPasswordBytesAsGivenAndEmptySalt) {
  Bytes a(32), b(32), c(32);
  // The explicit length 4 keeps the NUL and the byte after it in the password.
  ASSERT_FALSE(pbkdf2Sha256(std::string_view("pw\0x", 4), bytesOf("s"), 1, a));
  ASSERT_FALSE(pbkdf2Sha256(std::string_view("pw\0y", 4), bytesOf("s"), 1, b));
  EXPECT_NE(a, b);  // the bytes after a NUL count
  // One iteration with an empty salt is HMAC-SHA-256("pw", 00000001).
  ASSERT_FALSE(pbkdf2Sha256("pw", {}, 1, c));
  EXPECT_EQ(c, hex("6a65192736d636be9f08743ea5a9e37cf93c2701cc689aac593a23a0a9df5677"));
  // Zero iterations is refused, so the Status holds an error.
  EXPECT_TRUE(pbkdf2Sha256("pw", bytesOf("s"), 0, c));
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(*sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A 56-byte message with its padding and length no longer fits one 64-byte block, so this digest
  // covers the two-block path.
  EXPECT_EQ(*sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A signature of "build" made with the test fixtures' release key (openssl dgst -sha256 -sign).
const char kFixturePoint[] =
    "0449ee6f3028ebb45a1fe1411246e550b7ad87641b4472f11e403d1b73362fc5e2b44a9e18d81c0125396b62b280e6"
    "1b9226e17bc7e69e2e9dc44c50eb127f2082";
const char kBuildSignature[] =
    "3046022100d1f1fe9fc739ebd97f7efde1a2fda5a8eb9daf8d4e78d0098d337a9e37d592640221009b0b24755fe7cd"
    "ecbf6e147308acc60f9f7fbfa661ae76bbac962bfc27bbff10";

TEST(VerifyP256Test, AcceptsOnlyTheSignedBytesUnderTheirKey) {
  const Bytes point = hex(kFixturePoint);
  const Bytes sig = hex(kBuildSignature);
  EXPECT_TRUE(verifyP256Sha256(point, "build", sig));

  // Any change to the data, the signature or the key must turn the result false.
  EXPECT_FALSE(verifyP256Sha256(point, "build!", sig));
  EXPECT_FALSE(verifyP256Sha256(point, "", sig));
  Bytes flipped = sig;
  flipped[20] ^= 1;  // inside r
  EXPECT_FALSE(verifyP256Sha256(point, "build", flipped));
  Bytes otherKey = point;
  otherKey[64] ^= 1;  // no longer on the curve
  EXPECT_FALSE(verifyP256Sha256(otherKey, "build", sig));
  // The size check alone refuses this 33-byte compressed form.
  Bytes compressed(point.begin(), point.begin() + 33);
  compressed[0] = 0x02;
  EXPECT_FALSE(verifyP256Sha256(compressed, "build", sig));
  // An empty key and an empty signature each give false.
  EXPECT_FALSE(verifyP256Sha256({}, "build", sig));
  EXPECT_FALSE(verifyP256Sha256(point, "build", {}));
  Bytes trailing = sig;
  trailing.push_back(0);
  // A byte after the DER sequence makes the signature malformed, so it is refused.
  EXPECT_FALSE(verifyP256Sha256(point, "build", trailing));
}

TEST(RandomBytesTest, FillsFreshBytes) {
  Bytes a(32, 0), b(32, 0);
  ASSERT_FALSE(randomBytes(a));
  ASSERT_FALSE(randomBytes(b));
  // A working source should not give two equal 32-byte draws, nor an all-zero one.
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(32, 0));
}

TEST(WipeTest, ZeroesTheBytes) {
  Bytes secret(40, 0xAB);
  // Zeroing must reach every byte of the 40-byte buffer.
  wipe(secret.data(), secret.size());
  EXPECT_EQ(secret, Bytes(40, 0));
}

}  // namespace
}  // namespace qil::crypto
