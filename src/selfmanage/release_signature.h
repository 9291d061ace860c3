#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qil {

// True when `signatureBase64` (standard base64 of a DER ECDSA signature) signs `build` under the
// P-256 key `releaseKey`. An empty or undecodable signature is no signature.
bool signedByReleaseKey(std::span<const std::uint8_t> releaseKey, std::string_view build,
                        std::string_view signatureBase64);

}  // namespace qil
