#pragma once

#include <cstddef>
#include <cstdint>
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
// An error ("crypto error: " and the cause) when the cipher, the derivation or the random source
// fails.
Result<Sealed> encrypt(std::string_view content, std::string_view password);

// The length of the envelope `encrypt` makes from content of `contentSize` bytes, with a
// password or without.
std::size_t envelopeSize(std::size_t contentSize, bool withPassword);

// The largest content size whose envelope is at most `limit` bytes.
std::size_t largestSealable(std::size_t limit, bool withPassword);

// An envelope whose text is never held whole: the content is sealed in its own buffer, and the
// text (the JSON around the base64 of the sealed bytes) is made piece by piece on demand.
class StreamedEnvelope {
 public:
  const std::string& mode() const { return mode_; }                // "key" or "pw"
  const std::string& keyFragment() const { return keyFragment_; }  // as in Sealed
  // The whole text's length.
  std::uint64_t size() const;
  // The next piece of the text, valid until the next call; empty at the end.
  std::string_view next();
  // Back to the first piece.
  void rewind();

 private:
  friend Result<StreamedEnvelope> encryptInPlace(std::string content, std::string_view password);
  std::string mode_, keyFragment_;
  std::string sealed_;  // the ciphertext and the tag
  std::string head_;    // the text up to the base64 of the sealed bytes
  std::string tail_;    // and after it
  std::string text_;    // the piece of base64 handed out last
  int part_ = 0;        // 0 head, 1 sealed bytes, 2 tail, 3 done
  std::size_t encoded_ = 0;
};

// As encrypt, with the text written as it is read: the content's buffer becomes the sealed bytes,
// so no second copy of the content and no envelope text is ever held.
Result<StreamedEnvelope> encryptInPlace(std::string content, std::string_view password);

// Opens an envelope with the link's key fragment or the password; the error texts are the ones
// the user sees ("crypto error: " and the cause when the cipher cannot be set up).
Result<std::string> decrypt(std::string_view envelope, std::string_view keyFragment,
                            std::string_view password);

// The same, opening the envelope in its own buffer: the content takes the place of the text, so
// a large paste is held once, not twice.
Result<std::string> decryptInPlace(std::string envelope, std::string_view keyFragment,
                                   std::string_view password);

}  // namespace qil
