#include "envelope/envelope.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include <boost/json/basic_parser_impl.hpp>

#include "envelope/base64.h"
#include "envelope/crypto.h"
#include "platform/large_pages.h"
#include "text/unicode.h"

namespace qil {

namespace {

constexpr std::string_view kDamaged = "the encrypted data is damaged";
constexpr std::string_view kNeedPassword =
    "this paste is encrypted with a password: add --password";
constexpr std::string_view kWrongPassword = "wrong password";
constexpr std::string_view kNeedFragment =
    "this paste is encrypted: use the full link including the part after #";
constexpr std::string_view kBrokenKey = "the key in the link is broken";
constexpr std::string_view kKeyMismatch = "the key in the link does not match this paste";

constexpr std::uint32_t kWriteIterations = 600000;
constexpr std::string_view kWriteIterationsText = "600000";
// A stored count above this is refused before deriving anything: a crafted envelope must not
// keep the tool busy for minutes.
constexpr std::int64_t kMaxIterations = 10'000'000;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltSize = 16;

// The parts of the written envelope around its base64 fields.
constexpr std::string_view kHead = R"({"v":1,"alg":"AES-GCM","iv":")";
constexpr std::string_view kCt = R"(","ct":")";
constexpr std::string_view kSalt = R"(","salt":")";
constexpr std::string_view kIter = R"(","iter":)";
constexpr std::string_view kKeyEnd = R"("})";

using base64::Alphabet;

// Key bytes, wiped when they go out of scope on every path.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { crypto::wipe(bytes.data(), bytes.size()); }
};

std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Error failure(std::string_view message) {
  return Error{std::string(message)};
}

// A failure of the cipher, the derivation or the random source, as the user reads it.
Error cryptoError(const Error& cause) {
  return Error{"crypto error: " + cause.message};
}

Result<crypto::AesGcm> gcm(std::span<const std::uint8_t> key) {
  auto aead = crypto::AesGcm::make(key);
  if (!aead) return cryptoError(aead.error());
  return aead;
}

// The fields of an envelope as read. Text fields point into the envelope text itself, or into
// the reader's own storage when JSON escapes had to be resolved.
struct Fields {
  std::int64_t v = 0;
  std::string_view alg, iv, ct, salt;
  std::int64_t iter = 0;
};

// Reads the envelope's JSON as a stream of events, so the large `ct` is not copied into a
// document tree: only the top-level keys matter and everything nested is skipped.
class EnvelopeReader {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  explicit EnvelopeReader(std::string_view input) : input_(input) {}

  Fields fields;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (depth_ == 1 && field_ != Field::None) return fail(ec);
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return endCompound(); }
  bool on_array_begin(error_code& ec) {
    if (depth_ == 0 || (depth_ == 1 && field_ != Field::None)) return fail(ec);
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return endCompound(); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (depth_ != 1) return true;
    if (key_.empty()) {
      field_ = match({s.data(), s.size()});
    } else {
      key_.append(s.data(), s.size());
      field_ = match(key_);
      key_.clear();
    }
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ > 1 || field_ == Field::None) return true;
    if (!isText(field_)) return fail(ec);
    std::string& store = storage(field_);
    if (!inString_) store.clear();
    inString_ = true;
    store.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ > 1 || field_ == Field::None) return true;
    if (!isText(field_)) return fail(ec);
    const std::string_view piece(s.data(), s.size());
    std::string_view& target = text(field_);
    if (!inString_ && insideInput(piece)) {
      target = piece;
    } else {
      std::string& store = storage(field_);
      if (!inString_) store.clear();
      store.append(piece);
      target = store;
    }
    inString_ = false;
    field_ = Field::None;
    return true;
  }

  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ > 1 || field_ == Field::None) return true;
    if (field_ == Field::V) {
      fields.v = i;
    } else if (field_ == Field::Iter) {
      fields.iter = i;
    } else {
      return fail(ec);
    }
    field_ = Field::None;
    return true;
  }
  // Too large for a signed 64-bit integer, or written with a fraction or an exponent.
  bool on_uint64(std::uint64_t, string_view, error_code& ec) { return otherScalar(ec); }
  bool on_double(double, string_view, error_code& ec) { return otherScalar(ec); }
  bool on_bool(bool, error_code& ec) { return otherScalar(ec); }
  bool on_null(error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ == 1) field_ = Field::None;  // leaves the field as it is
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  enum class Field { None, V, Alg, Iv, Ct, Salt, Iter };

  static Field match(std::string_view key) {
    if (unicode::equalFold(key, "v")) return Field::V;
    if (unicode::equalFold(key, "alg")) return Field::Alg;
    if (unicode::equalFold(key, "iv")) return Field::Iv;
    if (unicode::equalFold(key, "ct")) return Field::Ct;
    if (unicode::equalFold(key, "salt")) return Field::Salt;
    if (unicode::equalFold(key, "iter")) return Field::Iter;
    return Field::None;
  }
  static bool isText(Field f) { return f != Field::V && f != Field::Iter; }

  std::string_view& text(Field f) {
    switch (f) {
      case Field::Alg:
        return fields.alg;
      case Field::Iv:
        return fields.iv;
      case Field::Ct:
        return fields.ct;
      default:
        return fields.salt;
    }
  }
  std::string& storage(Field f) { return storage_[static_cast<std::size_t>(f)]; }

  bool insideInput(std::string_view s) const {
    const std::less<const char*> before;
    return !before(s.data(), input_.data()) &&
           !before(input_.data() + input_.size(), s.data() + s.size());
  }

  bool otherScalar(error_code& ec) {
    if (depth_ == 0 || (depth_ == 1 && field_ != Field::None)) return fail(ec);
    return true;
  }
  bool endCompound() {
    --depth_;
    if (depth_ == 1) field_ = Field::None;
    return true;
  }
  static bool fail(error_code& ec) {
    ec = boost::json::make_error_code(boost::json::error::syntax);
    return false;
  }

  std::string_view input_;
  int depth_ = 0;              // 1 inside the top-level object
  Field field_ = Field::None;  // the field whose value comes next
  bool inString_ = false;
  std::string key_;
  std::array<std::string, 7> storage_;
};

// Reads the text by the envelope's reading rules into parser.handler().fields, whose views point
// into `text` or into the handler. False when the text is no readable envelope.
bool readEnvelope(std::string_view text, boost::json::basic_parser<EnvelopeReader>& parser) {
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && parser.done() && used == text.size();
}

boost::json::parse_options readOptions() {
  boost::json::parse_options opt;
  opt.max_depth = 10000;          // nesting in ignored keys is legal JSON
  opt.allow_invalid_utf8 = true;  // only matters in ignored text; base64 refuses it anyway
  return opt;
}

// The key of a "pw" or "key" envelope into `key`, or the error that ends the opening.
Status findKey(const Fields& env, std::string_view keyFragment, std::string_view password,
               Key& key) {
  if (!env.salt.empty()) {
    if (password.empty()) return failure(kNeedPassword);
    const std::optional<std::string> salt = base64::decode(env.salt, Alphabet::Standard);
    if (!salt || env.iter > kMaxIterations) return failure(kDamaged);
    const auto iterations = static_cast<std::uint32_t>(env.iter < 1 ? 1 : env.iter);
    return crypto::pbkdf2Sha256(password, asBytes(*salt), iterations, key.bytes);
  }
  if (keyFragment.empty()) return failure(kNeedFragment);
  while (!keyFragment.empty() && keyFragment.back() == '=') {
    keyFragment.remove_suffix(1);
  }
  std::optional<std::string> raw = base64::decode(keyFragment, Alphabet::UrlNoPadding);
  const bool fits = raw && raw->size() == kKeySize;
  if (fits) std::memcpy(key.bytes.data(), raw->data(), kKeySize);
  if (raw) crypto::wipe(raw->data(), raw->capacity());
  if (!fits) return failure(kBrokenKey);
  return std::nullopt;
}

// What sealing needs besides the content: a fresh nonce, the key (random, or derived from the
// password and a fresh salt) and its cipher.
struct SealSetup {
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce;
  std::array<std::uint8_t, kSaltSize> salt{};
  bool withPassword = false;
  Key key;
  std::string mode;

  // Draws the nonce and the key, or the salt and the key derived with it.
  Status make(std::string_view password) {
    withPassword = !password.empty();
    mode = withPassword ? "pw" : "key";
    if (Status failed = crypto::randomBytes(nonce)) return cryptoError(*failed);
    if (!withPassword) {
      if (Status failed = crypto::randomBytes(key.bytes)) return cryptoError(*failed);
      return std::nullopt;
    }
    if (Status failed = crypto::randomBytes(salt)) return cryptoError(*failed);
    if (Status failed = crypto::pbkdf2Sha256(password, salt, kWriteIterations, key.bytes)) {
      return cryptoError(*failed);
    }
    return std::nullopt;
  }

  // The text before the base64 of the sealed bytes, and after it.
  std::string head() const {
    std::string out(kHead);
    out += base64::encode(nonce, Alphabet::Standard);
    out += kCt;
    return out;
  }
  std::string tail() const {
    if (!withPassword) return std::string(kKeyEnd);
    std::string out(kSalt);
    out += base64::encode(salt, Alphabet::Standard);
    out += kIter;
    out += kWriteIterationsText;
    out += "}";
    return out;
  }
  std::string keyFragment() const {
    return withPassword ? std::string() : base64::encode(key.bytes, Alphabet::UrlNoPadding);
  }
};

// Sealed bytes go out as base64 in pieces of this many bytes (a multiple of three, so only the
// last piece is padded).
constexpr std::size_t kSealedPiece = 48 * 1024;

}  // namespace

std::size_t envelopeSize(std::size_t contentSize, bool withPassword) {
  const std::size_t ctSize =
      base64::encodedSize(contentSize + crypto::kGcmTagSize, Alphabet::Standard);
  const std::size_t ivSize = base64::encodedSize(crypto::kGcmNonceSize, Alphabet::Standard);
  const std::size_t saltSize = base64::encodedSize(kSaltSize, Alphabet::Standard);
  return kHead.size() + ivSize + kCt.size() + ctSize +
         (withPassword ? kSalt.size() + saltSize + kIter.size() + kWriteIterationsText.size() + 1
                       : kKeyEnd.size());
}

std::size_t largestSealable(std::size_t limit, bool withPassword) {
  if (limit < envelopeSize(0, withPassword)) return 0;
  const std::size_t overhead =
      envelopeSize(0, withPassword) - base64::encodedSize(crypto::kGcmTagSize, Alphabet::Standard);
  // Whole base64 groups of four characters, three sealed bytes each, less the tag.
  std::size_t n = (limit - overhead) / 4 * 3 - crypto::kGcmTagSize;
  while (envelopeSize(n + 1, withPassword) <= limit)
    ++n;
  while (n > 0 && envelopeSize(n, withPassword) > limit)
    --n;
  return n;
}

Result<StreamedEnvelope> encryptInPlace(std::string content, std::string_view password) {
  SealSetup setup;
  if (Status failed = setup.make(password)) return std::move(*failed);
  auto aead = gcm(setup.key.bytes);
  if (!aead) return aead.error();
  StreamedEnvelope out;
  const std::size_t size = content.size();
  content.resize(size + crypto::kGcmTagSize);
  auto* const data = reinterpret_cast<std::uint8_t*>(content.data());
  if (const Status failed = aead->seal(setup.nonce, {data, size}, {}, {data, content.size()})) {
    return cryptoError(*failed);
  }
  out.sealed_ = std::move(content);
  out.mode_ = setup.mode;
  out.keyFragment_ = setup.keyFragment();
  out.head_ = setup.head();
  out.tail_ = setup.tail();
  return out;
}

std::uint64_t StreamedEnvelope::size() const {
  return head_.size() + base64::encodedSize(sealed_.size(), Alphabet::Standard) + tail_.size();
}

void StreamedEnvelope::rewind() {
  part_ = 0;
  encoded_ = 0;
}

std::string_view StreamedEnvelope::next() {
  switch (part_) {
    case 0:
      part_ = 1;
      return head_;
    case 1:
      if (encoded_ < sealed_.size()) {
        const std::size_t n = std::min(kSealedPiece, sealed_.size() - encoded_);
        const std::size_t chars = base64::encodedSize(n, Alphabet::Standard);
        if (text_.size() < chars)
          text_.resize(base64::encodedSize(kSealedPiece, Alphabet::Standard));
        base64::encodeTo(asBytes(std::string_view(sealed_).substr(encoded_, n)), Alphabet::Standard,
                         text_.data());
        encoded_ += n;
        return std::string_view(text_).substr(0, chars);
      }
      part_ = 2;
      return tail_;
    default:
      part_ = 3;
      return {};
  }
}

Result<Sealed> encrypt(std::string_view content, std::string_view password) {
  SealSetup setup;
  if (Status failed = setup.make(password)) return std::move(*failed);
  const auto& nonce = setup.nonce;
  const auto& salt = setup.salt;
  const auto& key = setup.key;
  const bool withPassword = setup.withPassword;
  Sealed out;
  out.mode = setup.mode;
  auto aead = gcm(key.bytes);
  if (!aead) return aead.error();

  // The written form, built in one allocation: the sealed bytes land at the end of the space for
  // `ct` and are turned into base64 in place.
  const std::size_t sealedSize = content.size() + crypto::kGcmTagSize;
  const std::size_t ctSize = base64::encodedSize(sealedSize, Alphabet::Standard);
  const std::size_t ivSize = base64::encodedSize(nonce.size(), Alphabet::Standard);
  const std::size_t saltSize = base64::encodedSize(salt.size(), Alphabet::Standard);
  const std::size_t total = envelopeSize(content.size(), withPassword);
  std::string& env = out.envelope;
  env.reserve(total);
  adviseLargePages(env.data(), total);
  env.assign(total, '\0');
  char* at = env.data();
  auto put = [&at](std::string_view s) { at = std::copy(s.begin(), s.end(), at); };
  put(kHead);
  base64::encodeTo(nonce, Alphabet::Standard, at);
  at += ivSize;
  put(kCt);
  // Each sealed slice is turned into text while it is still in cache. Whole groups of three bytes
  // go first; the rest, with the padding, at the end.
  auto* const sealed = reinterpret_cast<std::uint8_t*>(at + ctSize - sealedSize);
  std::size_t encoded = 0;
  const auto encodeUpTo = [&](std::size_t done) {
    const std::size_t upTo = done == sealedSize ? done : done - done % 3;
    base64::encodeTo({sealed + encoded, upTo - encoded}, Alphabet::Standard, at + encoded / 3 * 4);
    encoded = upTo;
  };
  if (const Status failed =
          aead->seal(nonce, asBytes(content), {}, {sealed, sealedSize}, encodeUpTo)) {
    return cryptoError(*failed);
  }
  at += ctSize;
  if (withPassword) {
    put(kSalt);
    base64::encodeTo(salt, Alphabet::Standard, at);
    at += saltSize;
    put(kIter);
    put(kWriteIterationsText);
    put("}");
  } else {
    put(kKeyEnd);
  }
  out.keyFragment = setup.keyFragment();
  return out;
}

Result<std::string> decrypt(std::string_view envelope, std::string_view keyFragment,
                            std::string_view password) {
  return decryptInPlace(std::string(envelope), keyFragment, password);
}

Result<std::string> decryptInPlace(std::string envelope, std::string_view keyFragment,
                                   std::string_view password) {
  boost::json::basic_parser<EnvelopeReader> parser(readOptions(), envelope);
  if (!readEnvelope(envelope, parser)) return failure(kDamaged);
  Fields env = parser.handler().fields;
  if (env.v != 1) return failure(kDamaged);
  const std::optional<std::string> nonce = base64::decode(env.iv, Alphabet::Standard);
  if (!nonce || nonce->size() != crypto::kGcmNonceSize) return failure(kDamaged);

  // The salt's text is kept aside: the sealed bytes may be decoded over it.
  const std::string saltText(env.salt);
  env.salt = saltText;
  // Where `ct` lies in the envelope's own text (written without escapes, as writers do), it is
  // decoded into the front of that buffer: the bytes never overtake the text still to be read.
  std::string sealed;
  const std::less<const char*> before;
  if (!before(env.ct.data(), envelope.data()) &&
      !before(envelope.data() + envelope.size(), env.ct.data() + env.ct.size())) {
    const std::optional<std::size_t> n = base64::decodeTo(
        env.ct, Alphabet::Standard, reinterpret_cast<std::uint8_t*>(envelope.data()));
    if (!n) return failure(kDamaged);
    envelope.resize(*n);
    sealed = std::move(envelope);
  } else {
    std::optional<std::string> decoded = base64::decode(env.ct, Alphabet::Standard);
    if (!decoded) return failure(kDamaged);
    sealed = std::move(*decoded);
  }

  Key key;
  if (Status failed = findKey(env, keyFragment, password, key)) return std::move(*failed);

  // Opened in place: the content ends up in the buffer the ciphertext was decoded into.
  auto aead = gcm(key.bytes);
  if (!aead) return aead.error();
  std::string& data = sealed;
  const bool opened =
      data.size() >= crypto::kGcmTagSize &&
      aead->open(asBytes(*nonce), asBytes(data), {},
                 {reinterpret_cast<std::uint8_t*>(data.data()), data.size() - crypto::kGcmTagSize});
  if (!opened) return failure(env.salt.empty() ? kKeyMismatch : kWrongPassword);
  data.resize(data.size() - crypto::kGcmTagSize);
  return std::move(data);
}

}  // namespace qil
