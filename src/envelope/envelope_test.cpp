/*
 * Exercises encrypt, decrypt, envelopeSize, largestSealable and encryptInPlace. The fixture seals
 * fixed texts directly through the crypto layer, using a fixed key, nonce and salt, so decrypt can
 * be fed hand-built JSON of any shape. Each check compares outcome() strings, which carry
 * decrypt's exact user-facing messages. Together the tests pin down the envelope's field order and
 * base64 lengths, the size arithmetic at every base64 remainder, round trips of binary, large and
 * streamed content, and the order in which decrypt reports damage, a missing or broken fragment, a
 * missing password and a failed tag check.
 */
#include "envelope/envelope.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "envelope/base64.h"
#include "envelope/crypto.h"

namespace qil {
namespace {

using base64::Alphabet;
using Bytes = std::vector<std::uint8_t>;

// A view over the string's own bytes with no copy, so it is valid only while `s` is.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Envelope fields (iv, ct, salt) use the standard alphabet with = padding; the key fragment uses
// the URL-safe alphabet without padding, as KeyEnvelopeShape checks.
std::string std64(std::span<const std::uint8_t> b) {
  return base64::encode(b, Alphabet::Standard);
}
std::string std64(std::string_view s) {
  return std64(bytesOf(s));
}
std::string url64(std::span<const std::uint8_t> b) {
  return base64::encode(b, Alphabet::UrlNoPadding);
}

// "ok:" and the content, or the error text.
std::string outcome(const Result<std::string>& r) {
  // The "ok:" prefix keeps content that happens to equal an error message from passing as that
  // error.
  return r ? "ok:" + r.value() : r.error().message;
}

// Seals with the crypto layer directly, so envelopes of any shape can be written by hand.
std::string sealToBase64(const Bytes& key, const Bytes& nonce, std::string_view content) {
  auto aead = crypto::AesGcm::make(key);
  EXPECT_TRUE(aead);
  // The ct field holds the ciphertext followed by the GCM tag, so a 3-byte content needs a 19-byte
  // buffer.
  Bytes sealed(content.size() + crypto::kGcmTagSize);
  // A false return from seal is success here. No associated data is bound, so decrypt must open
  // texts sealed this way for these hand-built cases to pass.
  EXPECT_FALSE(aead->seal(nonce, bytesOf(content), {}, sealed));
  return std64(sealed);
}

// Yields a 32-byte key. The fixture uses 1 and 3 iterations to keep password cases fast, so each
// hand-made envelope's iter must name the count used here.
Bytes derive(std::string_view password, const Bytes& salt, std::uint32_t iterations) {
  Bytes key(32);
  EXPECT_FALSE(crypto::pbkdf2Sha256(password, salt, iterations, key));
  return key;
}

std::string str(std::string_view key, std::string_view value) {
  return "\"" + std::string(key) + "\":\"" + std::string(value) + "\"";
}
// Members go in the given order with commas between them, so cases can repeat, reorder or drop
// keys; an empty list gives "{}".
std::string obj(const std::vector<std::string>& members) {
  std::string s = "{";
  for (const auto& m : members)
    s += (s.size() > 1 ? "," : "") + m;
  return s + "}";
}

// Flips one bit of the first decoded byte and re-encodes it. The text stays valid base64 of the
// same length, but the tag no longer matches.
std::string flipFirstByte(const std::string& ct64) {
  std::string raw = base64::decode(ct64, Alphabet::Standard).value();
  raw[0] ^= 0x20;
  return std64(raw);
}

constexpr std::string_view kContent = "hello, envelope \xe2\x9c\x93";
// The trailing space matters: a case drops it and must get "wrong password", which shows the
// password is used untrimmed.
constexpr std::string_view kPassword = "p\xc3\xa4sswort with spaces ";

// Members are initialised in declaration order. keyCt_ and the pwCt members must therefore stay
// below key_, nonce_ and salt_, which they read.
class EnvelopeTest : public ::testing::Test {
 protected:
  // A key whose URL-safe form has "-" and "_" where the standard form has "+" and "/".
  const Bytes key_ = Bytes(32, 0xfb);
  const Bytes nonce_ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const Bytes salt_ = Bytes(16, 0x5a);
  // 12 bytes is four whole base64 groups, so this is 16 characters with no padding.
  const std::string iv_ = std64(nonce_);
  // 32 bytes is ten groups plus two bytes, so this is 40 + 3 = 43 characters with no padding.
  const std::string fragment_ = url64(key_);
  const std::string keyCt_ = sealToBase64(key_, nonce_, kContent);
  const std::string pwCt3_ = sealToBase64(derive(kPassword, salt_, 3), nonce_, kContent);
  // Sealed with a single iteration. The cases whose iter is missing, 0, negative or null open only
  // this text, which shows decrypt derives with one iteration for them.
  const std::string pwCt1_ = sealToBase64(derive(kPassword, salt_, 1), nonce_, kContent);
  // 16 bytes is five groups plus one byte, so this is 22 characters and "==".
  const std::string salt64_ = std64(salt_);
};

TEST_F(EnvelopeTest, KeyEnvelopeShape) {
  // The regex fixes the field names and their order exactly; the iv is 16 characters with no "=".
  const std::regex shape(R"re(\{"v":1,"alg":"AES-GCM","iv":"([A-Za-z0-9+/]{16})",)re"
                         R"re("ct":"([A-Za-z0-9+/=]*)"\})re");
  for (std::string_view content : {std::string_view(""), std::string_view("x"), kContent}) {
    const Sealed s = encrypt(content, "").value();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s.envelope, m, shape)) << s.envelope;
    EXPECT_EQ(s.mode, "key");
    EXPECT_EQ(base64::decode(m[1].str(), Alphabet::Standard)->size(), 12u);
    // The ct is the content plus the 16-byte tag; the empty content's 16 bytes encode to the 24
    // characters checked below.
    EXPECT_EQ(base64::decode(m[2].str(), Alphabet::Standard)->size(), content.size() + 16);
    if (content.empty()) {
      EXPECT_EQ(m[2].length(), 24);  // the tag alone
    }

    EXPECT_TRUE(std::regex_match(s.keyFragment, std::regex("[A-Za-z0-9_-]{43}"))) << s.keyFragment;
    EXPECT_EQ(base64::decode(s.keyFragment, Alphabet::UrlNoPadding)->size(), 32u);
    // The empty password selects key mode, which opens with the fragment alone.
    EXPECT_EQ(outcome(decrypt(s.envelope, s.keyFragment, "")), "ok:" + std::string(content));
  }
}

TEST_F(EnvelopeTest, EnvelopesDifferEveryTime) {
  const Sealed a = encrypt(kContent, "").value(), b = encrypt(kContent, "").value();
  // The first 48 characters are the 29-character prefix up to the iv's opening quote, then the
  // 16-character iv, so only the iv can differ here.
  EXPECT_NE(a.envelope.substr(0, 48), b.envelope.substr(0, 48));  // the iv
  EXPECT_NE(a.keyFragment, b.keyFragment);
  // A key from another encryption fails the tag check, and that is reported as a mismatch rather
  // than as damage.
  EXPECT_EQ(outcome(decrypt(a.envelope, b.keyFragment, "")),
            "the key in the link does not match this paste");
}

// The one test that pays the real 600000-iteration derivation (three times).
TEST_F(EnvelopeTest, PasswordEnvelopeShapeAndRoundTrip) {
  // The salt is 16 bytes (22 characters and "=="), and the iteration count is written as exactly
  // 600000.
  const std::regex shape(
      R"re(\{"v":1,"alg":"AES-GCM","iv":"([A-Za-z0-9+/]{16})","ct":"([A-Za-z0-9+/=]*)",)re"
      R"re("salt":"([A-Za-z0-9+/]{22}==)","iter":600000\})re");
  const Sealed a = encrypt(kContent, kPassword).value();
  const Sealed b = encrypt(kContent, kPassword).value();
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a.envelope, ma, shape)) << a.envelope;
  ASSERT_TRUE(std::regex_match(b.envelope, mb, shape)) << b.envelope;
  EXPECT_EQ(a.mode, "pw");
  EXPECT_EQ(a.keyFragment, "");
  // The iv, ct and salt each differ between two seals of the same content and password, so every
  // call draws a fresh iv and salt.
  for (int part : {1, 2, 3})
    EXPECT_NE(ma[part].str(), mb[part].str()) << part;
  EXPECT_EQ(base64::decode(ma[2].str(), Alphabet::Standard)->size(), kContent.size() + 16);
  // In password mode any fragment is ignored.
  EXPECT_EQ(outcome(decrypt(a.envelope, "ignored-fragment", kPassword)),
            "ok:" + std::string(kContent));
}

// The size limit of an upload is worked out from envelopeSize, so it must be the real length for
// every remainder of the base64 groups, and largestSealable the exact edge.
TEST_F(EnvelopeTest, EnvelopeSizeAndLargestSealable) {
  for (const char* password : {"", "pw"}) {
    // Only the empty password selects key mode.
    const bool withPassword = *password != 0;
    // With the 16-byte tag, n = 0, 1 and 2 give 16, 17 and 18 sealed bytes, one of each remainder
    // mod 3; 3 and 4 wrap around again.
    for (std::size_t n : {0, 1, 2, 3, 4, 100}) {
      EXPECT_EQ(envelopeSize(n, withPassword),
                encrypt(std::string(n, 'a'), password).value().envelope.size())
          << n << " " << password;
    }
    // 1000 to 1003 are four consecutive limits, so the edge falls at each position within a
    // four-character base64 group.
    for (std::size_t limit : {std::size_t{52428800}, std::size_t{1000}, std::size_t{1001},
                              std::size_t{1002}, std::size_t{1003}}) {
      const std::size_t most = largestSealable(limit, withPassword);
      EXPECT_LE(envelopeSize(most, withPassword), limit) << limit;
      // The answer must be the exact edge: one more byte must no longer fit.
      EXPECT_GT(envelopeSize(most + 1, withPassword), limit) << limit;
    }
  }
  // An empty key envelope already takes 79 characters (29 for the prefix, 16 for the iv, 8 up to
  // ct's value, 24 for the tag, 2 to close), so a limit of 10 gives 0.
  EXPECT_EQ(largestSealable(10, false), 0u);
}

TEST_F(EnvelopeTest, BinaryAndLargeContentRoundTrips) {
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 131 + 7);
  const Sealed s = encrypt(content, "").value();
  const auto r = decrypt(s.envelope, s.keyFragment, "");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r.value() == content);

  // Opened slice by slice while decoding: a change late in the text still counts.
  const std::size_t late = s.envelope.size() - 1000;
  std::string tampered = s.envelope;
  // Swapping A and B always changes the character and keeps the text valid base64. The decoded
  // bytes change, so the tag check fails.
  tampered[late] = tampered[late] == 'A' ? 'B' : 'A';
  EXPECT_EQ(outcome(decrypt(tampered, s.keyFragment, "")),
            "the key in the link does not match this paste");
  // A character outside the alphabet is reported as damage, not a key mismatch, even this far into
  // the text.
  tampered[late] = '*';
  EXPECT_EQ(outcome(decrypt(tampered, s.keyFragment, "")), "the encrypted data is damaged");
}

// The text made piece by piece is one envelope of the usual shape that opens to the content; it
// is as long as announced and comes out the same again after a rewind.
TEST_F(EnvelopeTest, StreamedEnvelopeIsAWholeEnvelope) {
  // Collects pieces until next() returns an empty view, so an empty piece can only mean the end.
  auto text = [](StreamedEnvelope& e) {
    std::string out;
    for (std::string_view piece = e.next(); !piece.empty(); piece = e.next())
      out += piece;
    return out;
  };
  std::string large(200 * 1024 + 1, '\0');  // several pieces, the last one padded
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 131 + 7);
  // The shape around `ct` (std::regex cannot take a large text), and `ct` itself.
  const std::regex keyShape(R"re(\{"v":1,"alg":"AES-GCM","iv":"[A-Za-z0-9+/]{16}","ct":""\})re");
  for (const std::string& content :
       {std::string(), std::string("x"), std::string(kContent), large}) {
    StreamedEnvelope e = encryptInPlace(content, "").value();
    const std::string envelope = text(e);
    // size() is known before any piece is read, and must match the text actually produced.
    EXPECT_EQ(envelope.size(), e.size());
    // Adding 6 skips the six characters of `"ct":"`.
    const std::size_t ct = envelope.find(R"("ct":")") + 6;
    const std::size_t ctEnd = envelope.find('"', ct);
    ASSERT_NE(ctEnd, std::string::npos);
    // Cutting ct out leaves a short text that the regex can match.
    const std::string shape = envelope.substr(0, ct) + envelope.substr(ctEnd);
    EXPECT_TRUE(std::regex_match(shape, keyShape)) << shape;
    const std::string ct64 = envelope.substr(ct, ctEnd - ct);
    EXPECT_EQ(base64::decode(ct64, Alphabet::Standard)->size(), content.size() + 16);
    EXPECT_EQ(e.mode(), "key");
    const auto opened = decrypt(envelope, e.keyFragment(), "");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(opened.value() == content);
    // Rewinding replays the same iv, key and ciphertext, not a fresh encryption.
    e.rewind();
    EXPECT_TRUE(text(e) == envelope);
  }

  // This content is short enough that the whole password-mode text can go through one regex.
  StreamedEnvelope pw = encryptInPlace(std::string(kContent), kPassword).value();
  EXPECT_EQ(pw.mode(), "pw");
  EXPECT_EQ(pw.keyFragment(), "");
  EXPECT_TRUE(std::regex_match(
      text(pw),
      std::regex(R"re(\{"v":1,"alg":"AES-GCM","iv":"[A-Za-z0-9+/]{16}","ct":")re"
                 R"re([A-Za-z0-9+/=]*","salt":"[A-Za-z0-9+/]{22}==","iter":600000\})re")));
}

TEST_F(EnvelopeTest, DecryptOutcomes) {
  const std::string ok = "ok:" + std::string(kContent);
  const std::string damaged = "the encrypted data is damaged";
  const std::string mismatch = "the key in the link does not match this paste";
  const std::string broken = "the key in the link is broken";
  const std::string needFragment =
      "this paste is encrypted: use the full link including the part after #";
  const std::string needPassword = "this paste is encrypted with a password: add --password";
  // v1 is written raw because str would quote the 1 and turn it into text.
  const std::string v1 = R"("v":1)", alg = str("alg", "AES-GCM"), iv = str("iv", iv_),
                    ct = str("ct", keyCt_);
  const std::string keyEnv = obj({v1, alg, iv, ct});
  auto pwEnv = [&](const std::string& ctText, const std::string& iter) {
    std::vector<std::string> m = {v1, alg, iv, str("ct", ctText), str("salt", salt64_)};
    // An empty iter leaves the member out altogether.
    if (!iter.empty()) m.push_back(R"("iter":)" + iter);
    return obj(m);
  };
  // ct with its first character written as a JSON escape, and with escaped line breaks.
  const std::string ctEscaped = "\\u00" + std::string(1, "0123456789abcdef"[keyCt_[0] >> 4]) +
                                "0123456789abcdef"[keyCt_[0] & 15] + keyCt_.substr(1);
  // The escaped line break goes after the tenth character. JSON decoding turns it into real CR and
  // LF, which base64 decoding must skip.
  const std::string ctWrapped = keyCt_.substr(0, 10) + "\\r\\n" + keyCt_.substr(10);
  std::string standardFragment = fragment_;
  // With key_ all 0xfb, the URL-safe fragment contains - and _, so this gives the same key in the
  // standard alphabet, which is rejected as broken.
  for (char& c : standardFragment)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  // One hundred nested empty arrays in an extra member that decrypt must skip.
  std::string deep = R"("x":)" + std::string(100, '[') + std::string(100, ']');

  struct Case {
    std::string name, envelope, fragment, password, want;
  };
  // The cases fix decrypt's order of checks. The envelope is validated first: one JSON object, v
  // exactly the integer 1, a 12-byte iv and padded base64 ct. Damage therefore wins over a missing
  // fragment or password. Key mode then needs a fragment of 32 bytes in the URL-safe alphabet,
  // where only trailing = is accepted. Password mode asks for a password before salt or iter are
  // checked; iter must be a whole number, and above 10000000 counts as damage. Last, a failed tag
  // check reads as a mismatch or a wrong password.
  const Case cases[] = {
      {"key envelope", keyEnv, fragment_, "", ok},
      {"white space around", " \r\n\t" + keyEnv + "\n ", fragment_, "", ok},
      {"keys in any case", obj({R"("V":1)", str("ALG", "x"), str("Iv", iv_), str("cT", keyCt_)}),
       fragment_, "", ok},
      {"alg ignored", obj({v1, str("alg", "ROT13"), iv, ct}), fragment_, "", ok},
      {"alg missing", obj({v1, iv, ct}), fragment_, "", ok},
      {"extra keys", obj({R"("x":[1,{"y":null}])", v1, iv, ct, str("note", "n")}), fragment_, "",
       ok},
      {"deep nesting in an extra key", obj({deep, v1, iv, ct}), fragment_, "", ok},
      {"invalid UTF-8 in an extra key", obj({str("x", "\xff\xfe"), v1, iv, ct}), fragment_, "", ok},
      {"null leaves a field", obj({v1, R"("v":null)", iv, ct, R"("salt":null)"}), fragment_, "",
       ok},
      {"last duplicate wins", obj({R"("V":2)", iv, ct, v1}), fragment_, "", ok},
      {"v minus zero is 0", obj({R"("v":-0)", iv, ct}), fragment_, "", damaged},
      {"JSON escape in ct", obj({v1, iv, str("ct", ctEscaped)}), fragment_, "", ok},
      {"line breaks in ct", obj({v1, iv, str("ct", ctWrapped)}), fragment_, "", ok},
      {"password plays no part", keyEnv, fragment_, "some password", ok},
      {"fragment with = appended", keyEnv, fragment_ + "=", "", ok},
      {"fragment with === appended", keyEnv, fragment_ + "===", "", ok},

      {"empty text", "", fragment_, "", damaged},
      {"not an object", "[" + keyEnv + "]", fragment_, "", damaged},
      {"a string", R"("x")", fragment_, "", damaged},
      {"null document", "null", fragment_, "", damaged},
      {"text after the object", keyEnv + "x", fragment_, "", damaged},
      {"two objects", keyEnv + keyEnv, fragment_, "", damaged},
      {"trailing comma", obj({v1, iv, ct + ","}), fragment_, "", damaged},
      {"comment", "/**/" + keyEnv, fragment_, "", damaged},
      {"v 2", obj({R"("v":2)", iv, ct}), fragment_, "", damaged},
      {"v text", obj({str("v", "1"), iv, ct}), fragment_, "", damaged},
      {"v 1.0", obj({R"("v":1.0)", iv, ct}), fragment_, "", damaged},
      {"v 1e0", obj({R"("v":1e0)", iv, ct}), fragment_, "", damaged},
      {"v beyond int64", obj({R"("v":9223372036854775809)", iv, ct}), fragment_, "", damaged},
      {"v missing", obj({iv, ct}), fragment_, "", damaged},
      {"v true", obj({R"("v":true)", iv, ct}), fragment_, "", damaged},
      {"alg wrong type", obj({v1, R"("alg":5)", iv, ct}), fragment_, "", damaged},
      {"ct wrong type", obj({v1, iv, R"("ct":["x"])"}), fragment_, "", damaged},
      {"iv not base64", obj({v1, str("iv", "AAECAwQFBgcICQo*"), ct}), fragment_, "", damaged},
      {"iv of 8 bytes", obj({v1, str("iv", std64(Bytes(8))), ct}), fragment_, "", damaged},
      {"iv of 16 bytes", obj({v1, str("iv", std64(Bytes(16))), ct}), fragment_, "", damaged},
      {"iv missing", obj({v1, ct}), fragment_, "", damaged},
      {"ct not base64", obj({v1, iv, str("ct", keyCt_ + "!")}), fragment_, "", damaged},
      {"ct unpadded", obj({v1, iv, str("ct", std64("12345").substr(0, 7))}), fragment_, "",
       damaged},
      {"damaged before the fragment is looked at", obj({R"("v":2)", iv, ct}), "", "", damaged},
      {"ct not base64 and no fragment", obj({v1, iv, str("ct", "!")}), "", "", damaged},
      {"ct not base64 and a broken fragment", obj({v1, iv, str("ct", "!")}), "x", "", damaged},
      {"ct not base64 and no password",
       obj({v1, iv, str("ct", "!"), str("salt", salt64_), R"("iter":3)"}), "", "", damaged},
      {"ct not base64 and a huge iter",
       obj({v1, iv, str("ct", "!"), str("salt", salt64_), R"("iter":99999999)"}), "", "pw",
       damaged},

      {"no fragment", keyEnv, "", "", needFragment},
      {"no fragment but a password", keyEnv, "", "pw", needFragment},
      {"fragment in the standard alphabet", keyEnv, standardFragment, "", broken},
      {"fragment of 31 bytes", keyEnv, url64(Bytes(31, 0xfb)), "", broken},
      {"fragment of 33 bytes", keyEnv, url64(Bytes(33, 0xfb)), "", broken},
      {"fragment of = only", keyEnv, "===", "", broken},
      {"fragment with a foreign character", keyEnv, fragment_.substr(1) + "!", "", broken},
      {"fragment with = inside", keyEnv, fragment_.substr(0, 20) + "=" + fragment_.substr(20), "",
       broken},
      {"other key", keyEnv, url64(Bytes(32, 1)), "", mismatch},
      {"tampered ct", obj({v1, iv, str("ct", flipFirstByte(keyCt_))}), fragment_, "", mismatch},
      {"ct empty", obj({v1, iv, str("ct", "")}), fragment_, "", mismatch},
      {"ct shorter than a tag", obj({v1, iv, str("ct", std64(Bytes(15)))}), fragment_, "",
       mismatch},

      {"password envelope", pwEnv(pwCt3_, "3"), "", std::string(kPassword), ok},
      {"fragment plays no part", pwEnv(pwCt3_, "3"), fragment_, std::string(kPassword), ok},
      {"no password", pwEnv(pwCt3_, "3"), fragment_, "", needPassword},
      {"no password and salt not base64",
       obj({v1, iv, str("ct", pwCt3_), str("salt", "!!"), R"("iter":3)"}), "", "", needPassword},
      {"no password and huge iter", pwEnv(pwCt3_, "99999999999"), "", "", needPassword},
      {"salt not base64", obj({v1, iv, str("ct", pwCt3_), str("salt", "!!"), R"("iter":3)"}), "",
       "x", damaged},
      {"wrong password", pwEnv(pwCt3_, "3"), "", "passwort", "wrong password"},
      {"password with its trailing space trimmed", pwEnv(pwCt3_, "3"), "",
       std::string(kPassword.substr(0, kPassword.size() - 1)), "wrong password"},
      {"tampered ct", pwEnv(flipFirstByte(pwCt3_), "3"), "", std::string(kPassword),
       "wrong password"},
      {"iter as stored", pwEnv(pwCt3_, "1"), "", std::string(kPassword), "wrong password"},
      {"iter missing, sealed with 1", pwEnv(pwCt1_, ""), "", std::string(kPassword), ok},
      {"iter missing, sealed with 3", pwEnv(pwCt3_, ""), "", std::string(kPassword),
       "wrong password"},
      {"iter 0", pwEnv(pwCt1_, "0"), "", std::string(kPassword), ok},
      {"iter negative", pwEnv(pwCt1_, "-600000"), "", std::string(kPassword), ok},
      {"iter null", pwEnv(pwCt1_, "null"), "", std::string(kPassword), ok},
      {"iter text", pwEnv(pwCt3_, "\"3\""), "", std::string(kPassword), damaged},
      {"iter 3.0", pwEnv(pwCt3_, "3.0"), "", std::string(kPassword), damaged},
      {"iter above the cap", pwEnv(pwCt3_, "10000001"), "", std::string(kPassword), damaged},
      {"iter far above the cap", pwEnv(pwCt3_, "9223372036854775807"), "", std::string(kPassword),
       damaged},
      // ct is opened over the envelope's own text: what stood before it must still count.
      {"ct first", obj({ct, iv, v1}), fragment_, "", ok},
      {"salt before ct", obj({str("salt", salt64_), R"("iter":3)", iv, v1, str("ct", pwCt3_)}), "",
       std::string(kPassword), ok},
      {"salt key in another case",
       obj({v1, iv, str("ct", pwCt3_), str("SALT", salt64_), R"("ITER":3)"}), "",
       std::string(kPassword), ok},
  };
  // Among the ok cases, keys match in any case and in any order, the last of a duplicate wins,
  // null keeps the earlier value, and alg and unknown members are skipped.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(decrypt(c.envelope, c.fragment, c.password)), c.want)
        << c.name << "\n  envelope: " << c.envelope.substr(0, 200);
  }
}

}  // namespace
}  // namespace qil
