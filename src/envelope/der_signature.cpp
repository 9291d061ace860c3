#include "envelope/der_signature.h"

#include <algorithm>
#include <cstddef>

namespace qil::crypto {

namespace {

// Reads one INTEGER at `der[pos]` into the 32 bytes at `out`, right-aligned; advances `pos`.
bool readInteger(std::span<const std::uint8_t> der, std::size_t& pos, std::uint8_t* out) {
  if (der.size() - pos < 2 || der[pos] != 0x02) return false;
  const std::size_t len = der[pos + 1];
  pos += 2;
  if (len == 0 || len > 0x7f || der.size() - pos < len) return false;
  std::span<const std::uint8_t> value = der.subspan(pos, len);
  pos += len;
  if (value[0] & 0x80) return false;  // negative
  if (value[0] == 0) {
    // A leading zero only where the next byte would otherwise read as negative.
    if (value.size() == 1 || !(value[1] & 0x80)) return false;
    value = value.subspan(1);
  }
  if (value.size() > 32) return false;
  std::fill(out, out + 32, std::uint8_t{0});
  std::copy(value.begin(), value.end(), out + (32 - value.size()));
  return true;
}

}  // namespace

std::optional<std::array<std::uint8_t, 64>> p256SignatureFromDer(
    std::span<const std::uint8_t> der) {
  if (der.size() < 2 || der[0] != 0x30 || der[1] > 0x7f || der[1] != der.size() - 2) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 64> raw{};
  std::size_t pos = 2;
  if (!readInteger(der, pos, raw.data()) || !readInteger(der, pos, raw.data() + 32) ||
      pos != der.size()) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace qil::crypto
