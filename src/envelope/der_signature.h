#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qil::crypto {

// An ECDSA P-256 signature in DER (a SEQUENCE of the INTEGERs r and s) as the fixed 64 bytes
// r || s that Windows verifies. Only the one canonical encoding is accepted, as OpenSSL does:
// short lengths, minimal positive integers of at most 32 bytes, nothing after the sequence.
std::optional<std::array<std::uint8_t, 64>> p256SignatureFromDer(std::span<const std::uint8_t> der);

}  // namespace qil::crypto
