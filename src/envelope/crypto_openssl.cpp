/*
 * Implements the crypto seam over OpenSSL's libcrypto. AesGcm::make expands the key once into a
 * cipher context that Impl owns. Each seal or open re-initialises that same context with only a
 * nonce and a direction, feeds the additional data through update with a null output, runs the
 * payload through update, then writes or checks the tag. Failing calls turn the thread's OpenSSL
 * error queue into a message through opensslError. Paths that return only a bool clear the queue,
 * so their leftover entries never appear in a later message.
 */
#include "envelope/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "text/format.h"

namespace qil::crypto {

namespace {

// Frees the cipher context, and the key schedule inside it, on every return path.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// The calls below take int lengths; larger inputs go through in slices of this size.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// "what: reason" from the thread's OpenSSL error queue, which is left empty.
std::string opensslError(std::string_view what) {
  std::string text(what);
  // ERR_peek_last_error takes the newest entry, the one nearest the failing call, without removing
  // it.
  const unsigned long code = ERR_peek_last_error();
  if (code != 0) {
    // A code with no registered reason falls back to the whole formatted error string, cut to fit
    // the buffer.
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
      text += ": ";
      text += reason;
    } else {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      text += ": ";
      text += buf;
    }
  }
  // Clearing the whole queue keeps older entries from being read as the cause of a later failure.
  ERR_clear_error();
  return text;
}

// Runs the cipher over n bytes; `out` may equal `in`. With `out` null, `in` is additional data.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  // Slices of at most kSlice keep each length within int, so a 3 GiB input goes as three 1 GiB
  // calls.
  while (n > 0) {
    const int len = static_cast<int>(std::min(n, kSlice));
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in, len) != 1) return false;
    // For payload, GCM writes as many bytes as it reads, so any other count is a failure. For
    // additional data nothing is written and the count is not checked.
    if (out != nullptr) {
      if (written != len) return false;
      out += len;
    }
    in += len;
    n -= static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace

Result<std::string> sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  // A digest whose length is not 32 bytes is reported as an error rather than formatted.
  if (EVP_Digest(data.data(), data.size(), md, &mdLen, EVP_sha256(), nullptr) != 1 || mdLen != 32) {
    return Error{opensslError("SHA-256 failed")};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Two hex digits per byte, high nibble first, so 0xba becomes "ba" and 32 bytes give 64
  // characters.
  std::string hex(2 * mdLen, '\0');
  for (unsigned int i = 0; i < mdLen; ++i) {
    hex[2 * i] = kHex[md[i] >> 4];
    hex[2 * i + 1] = kHex[md[i] & 0xf];
  }
  return hex;
}

Status randomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const int len = static_cast<int>(std::min(out.size(), kSlice));
    if (RAND_bytes(out.data(), len) != 1) {
      return Error{opensslError("the secure random source failed")};
    }
    out = out.subspan(static_cast<std::size_t>(len));
  }
  return std::nullopt;
}

Status pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations, std::span<std::uint8_t> out) {
  if (iterations < 1) return Error{"PBKDF2 needs at least one iteration"};
  // The algorithm is fetched from the default library context on each call and freed on return.
  const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
  if (!kdf) return Error{opensslError("PBKDF2 is not available")};
  const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Error{opensslError("PBKDF2 setup failed")};

  // OSSL_PARAM wants non-const pointers; the values are only read. An empty salt or password is
  // passed as a valid pointer with length 0, which the derivation accepts.
  static char kDigest[] = "SHA256";
  static std::uint8_t kEmpty[1] = {0};
  auto bytes = [](const void* p, std::size_t n) {
    return n == 0 ? static_cast<void*>(kEmpty) : const_cast<void*>(p);
  };
  // Widened to the 64-bit type the parameter is built from; zero was refused above.
  std::uint64_t iter = iterations;
  int pkcs5 = 1;  // RFC 8018 as written: no SP 800-132 lower bounds on salt or key length
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        bytes(password.data(), password.size()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt.data(), salt.size()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kDigest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end(),
  };
  // A failed derivation may leave partial key material in the output, so it is zeroed before the
  // error is returned.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    wipe(out.data(), out.size());
    return Error{opensslError("PBKDF2 failed")};
  }
  return std::nullopt;
}

bool verifyP256Sha256(std::span<const std::uint8_t> publicPoint, std::string_view data,
                      std::span<const std::uint8_t> signature) {
  // Only a 65-byte uncompressed point passes. A 33-byte compressed one is refused here, before any
  // parsing.
  if (publicPoint.size() != kP256PointSize || publicPoint[0] != 0x04) return false;
  // The point inside the one SubjectPublicKeyInfo that every P-256 key shares up to it.
  static constexpr std::uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  // The fixed prefix followed by the caller's point forms a complete DER public key for
  // d2i_PUBKEY. A point that is not on the curve makes the parse return null.
  std::uint8_t spki[sizeof kPrefix + kP256PointSize];
  std::copy(std::begin(kPrefix), std::end(kPrefix), spki);
  std::copy(publicPoint.begin(), publicPoint.end(), spki + sizeof kPrefix);
  // d2i_PUBKEY advances the pointer it is given, so it gets this copy rather than the array.
  const unsigned char* in = spki;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PUBKEY(nullptr, &in, static_cast<long>(sizeof spki)), &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  // Each step runs only if the one before succeeded. EVP_DigestVerify hashes the data with SHA-256
  // and returns 1 only for a matching DER signature.
  const bool ok =
      key && ctx &&
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  // Failed parses and verifications leave entries that opensslError would otherwise report for an
  // unrelated later failure.
  ERR_clear_error();
  return ok;
}

void wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

// Every seal and open re-initialises and runs this one context, which is why an AesGcm cannot be
// shared between threads.
struct AesGcm::Impl {
  CipherCtx ctx;  // freeing it wipes the key schedule
};

AesGcm::AesGcm(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;
AesGcm::~AesGcm() = default;

Result<AesGcm> AesGcm::make(std::span<const std::uint8_t> key) {
  const EVP_CIPHER* cipher = nullptr;
  // The key length alone picks the cipher. Any other length, including 0, is refused before a
  // context is created.
  switch (key.size()) {
    case 16:
      cipher = EVP_aes_128_gcm();
      break;
    case 24:
      cipher = EVP_aes_192_gcm();
      break;
    case 32:
      cipher = EVP_aes_256_gcm();
      break;
    default:
      return Error{format("invalid AES key size %d", key.size())};
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error{opensslError("cannot create a cipher context")};
  // The key is expanded once; each seal or open only sets its nonce and direction.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr, 1) != 1 ||
      EVP_CIPHER_CTX_get_iv_length(ctx.get()) != static_cast<int>(kGcmNonceSize)) {
    // Also reached when the context's IV length is not the 12 bytes that seal and open assume.
    return Error{opensslError("cannot set up AES-GCM")};
  }
  return AesGcm(std::make_unique<Impl>(Impl{std::move(ctx)}));
}

Status AesGcm::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                    std::span<const std::uint8_t> aad, std::span<std::uint8_t> out,
                    const SealProgress& progress) {
  if (nonce.size() != kGcmNonceSize) return Error{"the nonce is not 12 bytes"};
  if (out.size() != plaintext.size() + kGcmTagSize) return Error{"wrong output size for seal"};
  EVP_CIPHER_CTX* ctx = impl_->ctx.get();
  const std::size_t n = plaintext.size();
  // Null cipher and key keep the expanded key and set only the nonce and the encrypt direction.
  // The additional data goes in before any payload, as GCM requires.
  bool ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) == 1 &&
            update(ctx, nullptr, aad.data(), aad.size());
  // With a callback, the payload goes in kSealSlice pieces so each piece can be reported. Without
  // one, it goes in kSlice pieces only to fit int lengths.
  const std::size_t slice = progress ? kSealSlice : kSlice;
  for (std::size_t done = 0; ok && done < n;) {
    const std::size_t len = std::min(slice, n - done);
    ok = update(ctx, out.data() + done, plaintext.data() + done, len);
    done += len;
    // Only slices before the last are reported. For example, 3 * 49152 + 5 bytes give calls at
    // 49152, 98304 and 147456, then 147477 once the tag is written.
    if (ok && progress && done < n) progress(done);
  }
  int finalLen = 0;
  // In GCM the final step writes no bytes, so finalLen must be 0, and out + n stays free for the
  // tag that GET_TAG copies there.
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n, &finalLen) == 1 && finalLen == 0 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                           out.data() + n) == 1;
  if (!ok) return Error{opensslError("AES-GCM seal failed")};
  // The full size, ciphertext plus tag, is reported only after the tag is written, so a failed
  // seal never reports its whole output.
  if (progress) progress(out.size());
  return std::nullopt;
}

bool AesGcm::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                  std::span<const std::uint8_t> aad, std::span<std::uint8_t> out) {
  if (nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize ||
      out.size() != sealed.size() - kGcmTagSize) {
    return false;
  }
  const std::size_t n = out.size();
  // Copied first, so nothing done to `out` can disturb it.
  std::uint8_t tag[kGcmTagSize];
  std::memcpy(tag, sealed.data() + n, kGcmTagSize);
  EVP_CIPHER_CTX* ctx = impl_->ctx.get();
  std::uint8_t none[kGcmTagSize];
  int finalLen = 0;
  // The expected tag must be set before EVP_CipherFinal_ex, which compares it with the tag
  // computed over the additional data and ciphertext. Final fails on a mismatch, but by then the
  // decrypted bytes are already in out.
  const bool ok =
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) == 1 &&
      update(ctx, nullptr, aad.data(), aad.size()) && update(ctx, out.data(), sealed.data(), n) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) == 1 &&
      EVP_CipherFinal_ex(ctx, none, &finalLen) == 1;
  // A tag mismatch leaves entries in the queue; clearing them keeps a later opensslError from
  // reporting them.
  ERR_clear_error();
  return ok;
}

}  // namespace qil::crypto
