/*
 * Decodes the signature from standard base64 into DER bytes and passes them, with the signed text
 * and the key, to the P-256 SHA-256 verifier; a failed decode counts as no signature.
 */
#include "selfmanage/release_signature.h"

#include "envelope/base64.h"
#include "envelope/crypto.h"

namespace qil {

bool signedByReleaseKey(std::span<const std::uint8_t> releaseKey, std::string_view build,
                        std::string_view signatureBase64) {
  if (signatureBase64.empty()) return false;
  auto der = base64::decode(signatureBase64, base64::Alphabet::Standard);
  if (!der) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(der->data());
  return crypto::verifyP256Sha256(releaseKey, build, {bytes, der->size()});
}

}  // namespace qil
