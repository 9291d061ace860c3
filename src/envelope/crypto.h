#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

// The crypto seam: OpenSSL's libcrypto on Unix, BCrypt on Windows. Nothing above it knows which.
namespace qil::crypto {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// SHA-256 of the data as 64 lower-case hexadecimal digits, or an error if the digest cannot be
// computed, so a failure never passes for a digest.
Result<std::string> sha256Hex(std::string_view data);

// Fills `out` from the system's secure random source. On an error `out` holds nothing usable.
Status randomBytes(std::span<std::uint8_t> out);

// PBKDF2 (RFC 8018) with HMAC-SHA-256 as the pseudo-random function; derives out.size() bytes.
// The password is used byte for byte. `iterations` must be at least 1.
Status pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations, std::span<std::uint8_t> out);

// The public key of ECDSA on P-256 as an uncompressed point: 0x04, then X and Y.
inline constexpr std::size_t kP256PointSize = 65;

// True when `signature` (DER, as OpenSSL writes it) is a valid ECDSA signature over the SHA-256
// of `data` by the P-256 key `publicPoint`. False for every malformed key or signature.
bool verifyP256Sha256(std::span<const std::uint8_t> publicPoint, std::string_view data,
                      std::span<const std::uint8_t> signature);

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t size);

// AES in GCM mode with a 12-byte nonce and a 16-byte tag. Holds the expanded key until destroyed,
// then wipes it. Not for use by two threads at once.
class AesGcm {
 public:
  // The key's length (16, 24 or 32 bytes) picks AES-128, -192 or -256. An error when it fits none
  // or the cipher cannot be set up.
  static Result<AesGcm> make(std::span<const std::uint8_t> key);

  AesGcm(AesGcm&&) noexcept;
  AesGcm& operator=(AesGcm&&) noexcept;
  ~AesGcm();

  // Called during a seal with how many bytes at the start of the output are final, in slices of
  // kSealSlice and last with the whole size, so a caller can use them while still in cache.
  using SealProgress = std::function<void(std::size_t done)>;
  static constexpr std::size_t kSealSlice = 48 * 1024;

  // Seals `plaintext` into `out`, which must be exactly plaintext.size() + kGcmTagSize bytes: the
  // ciphertext followed by the tag. `out` may start at `plaintext` (in place); no other overlap.
  // `progress` may overwrite output bytes once it has been told they are final.
  Status seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
              std::span<const std::uint8_t> aad, std::span<std::uint8_t> out,
              const SealProgress& progress = {});

  // Opens `sealed` (ciphertext followed by the tag) into `out`, which must be exactly
  // sealed.size() - kGcmTagSize bytes and may start at `sealed`. False when the tag does not
  // verify, `sealed` is shorter than a tag, or the nonce is not 12 bytes; `out` then holds
  // nothing usable.
  bool open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
            std::span<const std::uint8_t> aad, std::span<std::uint8_t> out);

 private:
  struct Impl;
  explicit AesGcm(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qil::crypto
