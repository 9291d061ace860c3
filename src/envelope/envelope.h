#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qil {

struct Sealed {
  std::string envelope;     // compact JSON
  std::string mode;         // "key" or "pw"
  std::string keyFragment;  // "key" mode: the key in URL-safe base64, no padding; else empty
};

// Seals the content under a fresh random key (empty password) or a key derived from the password.
// Ends the run with "crypto error: %v" when the cipher, the derivation or the random source fails.
Sealed encrypt(std::string_view content, std::string_view password);

// The length of the envelope `encrypt` makes from content of `contentSize` bytes, with a
// password or without.
std::size_t envelopeSize(std::size_t contentSize, bool withPassword);

// The largest content size whose envelope is at most `limit` bytes.
std::size_t largestSealable(std::size_t limit, bool withPassword);

// Opens an envelope with the link's key fragment or the password; the error texts are the ones
// the user sees.
Result<std::string> decrypt(std::string_view envelope, std::string_view keyFragment,
                            std::string_view password);

}  // namespace qil
