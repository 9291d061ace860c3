#include "envelope/crypto.h"

#include "platform/handle_win32.h"
// Needs the definitions above.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "envelope/der_signature.h"
#include "text/format.h"

namespace qil::crypto {

namespace {

bool succeeded(NTSTATUS s) {
  return s >= 0;
}

std::string statusError(std::string_view what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return std::string(what) + " (status " + code + ")";
}

// The calls below take ULONG lengths; larger inputs go through in slices of this size (a multiple
// of the AES block, as every slice of a chained GCM call but the last must be).
constexpr std::size_t kSlice = std::size_t{1} << 30;

// The providers, opened once for the whole process and never closed: the process may end while
// the background check still uses them.
struct Providers {
  BCRYPT_ALG_HANDLE aesGcm = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE hmacSha256 = nullptr;
  BCRYPT_ALG_HANDLE ecdsaP256 = nullptr;
  NTSTATUS aesStatus = 0, shaStatus = 0, hmacStatus = 0, ecdsaStatus = 0;
};

const Providers& providers() {
  static const Providers p = [] {
    Providers r;
    r.aesStatus = ::BCryptOpenAlgorithmProvider(&r.aesGcm, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (succeeded(r.aesStatus)) {
      r.aesStatus =
          ::BCryptSetProperty(r.aesGcm, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                              sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    }
    r.shaStatus = ::BCryptOpenAlgorithmProvider(&r.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    r.hmacStatus = ::BCryptOpenAlgorithmProvider(&r.hmacSha256, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                 BCRYPT_ALG_HANDLE_HMAC_FLAG);
    r.ecdsaStatus =
        ::BCryptOpenAlgorithmProvider(&r.ecdsaP256, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    return r;
  }();
  return p;
}

struct HashDestroyer {
  void operator()(void* h) const { ::BCryptDestroyHash(h); }
};
struct KeyDestroyer {
  void operator()(void* k) const { ::BCryptDestroyKey(k); }
};
using Hash = std::unique_ptr<void, HashDestroyer>;
using Key = std::unique_ptr<void, KeyDestroyer>;

PUCHAR bytes(const std::uint8_t* p) {
  return const_cast<PUCHAR>(p);
}

// SHA-256 of the data into `md`; the provider must be open.
NTSTATUS sha256(const Providers& p, std::string_view data, unsigned char (&md)[32]) {
  BCRYPT_HASH_HANDLE raw = nullptr;
  NTSTATUS s = ::BCryptCreateHash(p.sha256, &raw, nullptr, 0, nullptr, 0, 0);
  Hash hash(raw);
  for (std::string_view rest = data; succeeded(s) && !rest.empty();) {
    const ULONG len = static_cast<ULONG>(std::min(rest.size(), kSlice));
    s = ::BCryptHashData(raw, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), len, 0);
    rest.remove_prefix(len);
  }
  if (succeeded(s)) s = ::BCryptFinishHash(raw, md, sizeof md, 0);
  return s;
}

}  // namespace

Result<std::string> sha256Hex(std::string_view data) {
  const Providers& p = providers();
  if (!succeeded(p.shaStatus)) return Error{statusError("SHA-256 is not available", p.shaStatus)};
  unsigned char md[32];
  if (NTSTATUS s = sha256(p, data, md); !succeeded(s)) {
    return Error{statusError("SHA-256 failed", s)};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(64, '\0');
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = kHex[md[i] >> 4];
    hex[2 * i + 1] = kHex[md[i] & 0xf];
  }
  return hex;
}

Status randomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG len = static_cast<ULONG>(std::min(out.size(), kSlice));
    NTSTATUS s = ::BCryptGenRandom(nullptr, out.data(), len, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!succeeded(s)) return Error{statusError("the secure random source failed", s)};
    out = out.subspan(len);
  }
  return std::nullopt;
}

Status pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations, std::span<std::uint8_t> out) {
  if (iterations < 1) return Error{"PBKDF2 needs at least one iteration"};
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || out.size() > ULONG_MAX)
    return Error{"PBKDF2 input too large"};
  const Providers& p = providers();
  if (!succeeded(p.hmacStatus)) return Error{statusError("PBKDF2 is not available", p.hmacStatus)};
  // An empty password or salt goes as a valid pointer with length 0.
  static std::uint8_t kEmpty[1] = {0};
  PUCHAR pw =
      password.empty() ? kEmpty : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  PUCHAR sa = salt.empty() ? kEmpty : bytes(salt.data());
  NTSTATUS s = ::BCryptDeriveKeyPBKDF2(p.hmacSha256, pw, static_cast<ULONG>(password.size()), sa,
                                       static_cast<ULONG>(salt.size()), iterations, out.data(),
                                       static_cast<ULONG>(out.size()), 0);
  if (!succeeded(s)) {
    wipe(out.data(), out.size());
    return Error{statusError("PBKDF2 failed", s)};
  }
  return std::nullopt;
}

bool verifyP256Sha256(std::span<const std::uint8_t> publicPoint, std::string_view data,
                      std::span<const std::uint8_t> signature) {
  if (publicPoint.size() != kP256PointSize || publicPoint[0] != 0x04) return false;
  const auto raw = p256SignatureFromDer(signature);
  if (!raw) return false;
  const Providers& p = providers();
  if (!succeeded(p.ecdsaStatus) || !succeeded(p.shaStatus)) return false;

  // The key blob: its header, then X and Y.
  std::uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, publicPoint.data() + 1, 64);
  BCRYPT_KEY_HANDLE rawKey = nullptr;
  NTSTATUS s = ::BCryptImportKeyPair(p.ecdsaP256, nullptr, BCRYPT_ECCPUBLIC_BLOB, &rawKey, blob,
                                     sizeof blob, 0);
  Key key(rawKey);
  if (!succeeded(s)) return false;

  unsigned char md[32];
  if (!succeeded(sha256(p, data, md))) return false;
  std::array<std::uint8_t, 64> sig = *raw;
  return succeeded(::BCryptVerifySignature(rawKey, nullptr, md, sizeof md, sig.data(),
                                           static_cast<ULONG>(sig.size()), 0));
}

void wipe(void* data, std::size_t size) {
  if (size != 0) ::SecureZeroMemory(data, size);
}

struct AesGcm::Impl {
  Key key;  // destroying it wipes the key schedule
};

AesGcm::AesGcm(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;
AesGcm::~AesGcm() = default;

Result<AesGcm> AesGcm::make(std::span<const std::uint8_t> key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    return Error{format("invalid AES key size %d", key.size())};
  const Providers& p = providers();
  if (!succeeded(p.aesStatus)) return Error{statusError("cannot set up AES-GCM", p.aesStatus)};
  // The key is expanded once, into memory the provider allocates and wipes on destruction.
  BCRYPT_KEY_HANDLE raw = nullptr;
  NTSTATUS s = ::BCryptGenerateSymmetricKey(p.aesGcm, &raw, nullptr, 0, bytes(key.data()),
                                            static_cast<ULONG>(key.size()), 0);
  if (!succeeded(s)) return Error{statusError("cannot set up AES-GCM", s)};
  return AesGcm(std::make_unique<Impl>(Impl{Key(raw)}));
}

namespace {

// One GCM pass over `n` bytes from `in` to `out` (which may be the same), in one call; the tag is
// written to, or checked against, `tag`. Chained calls would let a seal report progress while its
// output is still in cache, but not every implementation of the interface chains GCM correctly,
// and a wrong chain would silently seal data no other reader can open.
NTSTATUS runGcm(BCRYPT_KEY_HANDLE key, bool encrypt, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> aad, const std::uint8_t* in, std::uint8_t* out,
                std::size_t n, std::uint8_t* tag) {
  constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
  if (aad.size() > ULONG_MAX || n > ULONG_MAX) return kInvalidParameter;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad.data());
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  // Never null buffers, even for no data: a null output turns the call into a size query.
  std::uint8_t none[1] = {0};
  PUCHAR src = n == 0 ? none : bytes(in);
  PUCHAR dst = n == 0 ? none : out;
  ULONG got = 0;
  NTSTATUS s = encrypt ? ::BCryptEncrypt(key, src, static_cast<ULONG>(n), &info, nullptr, 0, dst,
                                         static_cast<ULONG>(n), &got, 0)
                       : ::BCryptDecrypt(key, src, static_cast<ULONG>(n), &info, nullptr, 0, dst,
                                         static_cast<ULONG>(n), &got, 0);
  if (succeeded(s) && got != n) s = static_cast<NTSTATUS>(0xC0000001L);  // unsuccessful
  return s;
}

}  // namespace

Status AesGcm::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                    std::span<const std::uint8_t> aad, std::span<std::uint8_t> out,
                    const SealProgress& progress) {
  if (nonce.size() != kGcmNonceSize) return Error{"the nonce is not 12 bytes"};
  if (out.size() != plaintext.size() + kGcmTagSize) return Error{"wrong output size for seal"};
  const std::size_t n = plaintext.size();
  NTSTATUS s =
      runGcm(impl_->key.get(), true, nonce, aad, plaintext.data(), out.data(), n, out.data() + n);
  if (!succeeded(s)) return Error{statusError("AES-GCM seal failed", s)};
  if (progress) {
    for (std::size_t done = kSealSlice; done < n; done += kSealSlice)
      progress(done);
    progress(out.size());
  }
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
  return succeeded(runGcm(impl_->key.get(), false, nonce, aad, sealed.data(), out.data(), n, tag));
}

}  // namespace qil::crypto
