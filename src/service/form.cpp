#include "service/form.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qil {

namespace {

// How each byte goes out in a form: itself, "+" for a space, or "%XX". Every entry is written
// whole and the output advances by its length, so the loop has no branch per byte.
struct Encoded {
  char text[3];
  unsigned char length;
};
static_assert(sizeof(Encoded) == 4);

constexpr std::array<Encoded, 256> kEncoded = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<Encoded, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (kept) {
      table[c] = {{static_cast<char>(c), 0, 0}, 1};
    } else if (c == ' ') {
      table[c] = {{'+', 0, 0}, 1};
    } else {
      table[c] = {{'%', kHex[c >> 4], kHex[c & 0xF]}, 3};
    }
  }
  return table;
}();

// Writes four bytes per input byte (an entry whole, its length byte included) and advances by
// the entry's length: one load and one store per byte. Needs three bytes of room past the
// encoded text.
char* encodeInto(char* out, std::string_view s) {
  for (unsigned char c : s) {
    const Encoded& e = kEncoded[c];
    std::memcpy(out, &e, sizeof e);
    out += e.length;
  }
  return out;
}

}  // namespace

std::uint64_t formEncodedSize(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text)
    n += kEncoded[c].length;
  return n;
}

std::string formEncode(const FormFields& fields) {
  std::uint64_t size = 0;
  for (const auto& [name, value] : fields) {
    size += formEncodedSize(name) + 1 + formEncodedSize(value) + 1;
  }
  if (size == 0) return {};
  // Room for the whole last entry; trimmed below without moving the text.
  std::string out(static_cast<std::size_t>(size) + 3, '\0');
  char* at = out.data();
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) *at++ = '&';
    first = false;
    at = encodeInto(at, name);
    *at++ = '=';
    at = encodeInto(at, value);
  }
  out.resize(static_cast<std::size_t>(at - out.data()));  // no "&" after the last pair
  return out;
}

FormBody::FormBody(const FormFields& fields, std::string_view streamedName,
                   FormValueSource* streamed) {
  entries_.reserve(fields.size() + 1);
  for (const auto& [name, value] : fields)
    entries_.push_back({name, value, nullptr});
  if (streamed) {
    const auto at =
        std::lower_bound(entries_.begin(), entries_.end(), streamedName,
                         [](const Entry& e, std::string_view name) { return e.name < name; });
    entries_.insert(at, {streamedName, {}, streamed});
  }
  for (const Entry& e : entries_) {
    size_ += formEncodedSize(e.name) + 1 +
             (e.source ? e.source->encodedSize() : formEncodedSize(e.value));
  }
  if (!entries_.empty()) size_ += entries_.size() - 1;  // the "&" between pairs
  rewind();
}

bool FormBody::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.name == name; });
}

void FormBody::rewind() {
  entry_ = 0;
  step_ = Step::Separator;
  piece_ = {};
  literal_ = false;
  carryAt_ = carryEnd_ = 0;
  for (const Entry& e : entries_) {
    if (e.source) e.source->rewind();
  }
}

bool FormBody::nextPiece() {
  while (entry_ < entries_.size()) {
    const Entry& e = entries_[entry_];
    switch (step_) {
      case Step::Separator:
        step_ = Step::Name;
        if (entry_ > 0) {
          piece_ = "&";
          literal_ = true;
          return true;
        }
        break;
      case Step::Name:
        step_ = Step::Equals;
        piece_ = e.name;
        literal_ = false;
        return true;
      case Step::Equals:
        step_ = Step::Value;
        piece_ = "=";
        literal_ = true;
        return true;
      case Step::Value:
        literal_ = false;
        if (!e.source) {
          step_ = Step::Done;
          piece_ = e.value;
          return true;
        }
        piece_ = e.source->next();
        if (!piece_.empty()) return true;
        step_ = Step::Done;
        break;
      case Step::Done:
        ++entry_;
        step_ = Step::Separator;
        break;
    }
  }
  return false;
}

std::size_t FormBody::read(char* out, std::size_t room) {
  char* at = out;
  char* const end = out + room;
  while (carryAt_ < carryEnd_ && at < end)
    *at++ = carry_[carryAt_++];
  while (at < end) {
    if (piece_.empty()) {
      if (!nextPiece()) break;
      continue;
    }
    if (literal_) {
      const std::size_t n =
          std::min<std::size_t>(piece_.size(), static_cast<std::size_t>(end - at));
      std::memcpy(at, piece_.data(), n);
      at += n;
      piece_.remove_prefix(n);
      continue;
    }
    // As many bytes as surely fit (three characters each at most, and the slack encodeInto
    // writes past its text), then the last few one at a time.
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (const std::size_t n = std::min(piece_.size(), left >= 4 ? (left - 1) / 3 : 0); n > 0) {
      at = encodeInto(at, piece_.substr(0, n));
      piece_.remove_prefix(n);
      continue;
    }
    const Encoded& e = kEncoded[static_cast<unsigned char>(piece_.front())];
    piece_.remove_prefix(1);
    const std::size_t fits = std::min<std::size_t>(e.length, left);
    std::memcpy(at, e.text, fits);
    at += fits;
    if (fits < e.length) {
      std::memcpy(carry_, e.text + fits, e.length - fits);
      carryAt_ = 0;
      carryEnd_ = e.length - fits;
    }
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace qil
