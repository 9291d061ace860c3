#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qil {

// One argument of a printf-style message.
class FmtArg {
 public:
  enum class Kind { Text, Signed, Unsigned };

  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}  // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}  // NOLINT
  FmtArg(const char* s) : kind_(Kind::Text), text_(s) {}  // NOLINT
  FmtArg(const Error& e) : kind_(Kind::Text), text_(e.message) {}  // NOLINT
  template <std::signed_integral I>
  FmtArg(I v) : kind_(Kind::Signed), signed_(v) {}  // NOLINT
  template <std::unsigned_integral U>
  FmtArg(U v) : kind_(Kind::Unsigned), unsigned_(v) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t asSigned() const { return signed_; }
  uint64_t asUnsigned() const { return unsigned_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
};

// Formats with the placeholders %s, %v, %q, %d, %x and %%, with optional "-" and a width counted
// in code points (e.g. "%-34s", "%6d"). A placeholder without an argument, or an argument without
// a placeholder, is marked in the output rather than crashing.
std::string formatv(std::string_view fmt, std::span<const FmtArg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  const std::array<FmtArg, sizeof...(A)> list{FmtArg(args)...};
  return formatv(fmt, list);
}

// The "%q" form: the text in double quotes with backslash escapes.
std::string quote(std::string_view s);

}  // namespace qil
