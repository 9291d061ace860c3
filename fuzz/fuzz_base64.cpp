// Both base64 decoders against a plain one written from the alphabet and padding rules, and the
// encoder: decode(encode(b)) == b, the announced size, and encoding in place.

#include <optional>

#include "envelope/base64.h"
#include "support.h"

namespace {

using qil::base64::Alphabet;

int valueOf(char c, Alphabet a) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (a == Alphabet::Standard ? '+' : '-')) return 62;
  if (c == (a == Alphabet::Standard ? '/' : '_')) return 63;
  return -1;
}

std::optional<std::string> model(std::string_view text, Alphabet a) {
  std::string s;  // without line breaks, which are skipped anywhere
  for (char c : text)
    if (c != '\r' && c != '\n') s.push_back(c);
  std::size_t pads = 0;
  if (a == Alphabet::Standard) {
    if (s.size() % 4 != 0) return std::nullopt;
    while (pads < 2 && pads < s.size() && s[s.size() - 1 - pads] == '=')
      ++pads;
    // "=" only as the last one or two characters, and never a whole group of them.
    if (s.size() - pads > 0 && (s.size() - pads) % 4 < 2 && pads > 0) return std::nullopt;
    if (pads > 0 && s.size() == pads) return std::nullopt;
    s.resize(s.size() - pads);
  } else if (s.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = valueOf(c, a);
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void check(std::string_view in, Alphabet a) {
  const auto got = qil::base64::decode(in, a);
  const auto want = model(in, a);
  QIL_FUZZ_CHECK(got.has_value() == want.has_value(), in);
  if (got) QIL_FUZZ_CHECK(*got == *want, in);

  // The input as bytes: encoded, measured, decoded back.
  const std::string text = qil::base64::encode(bytes(in), a);
  QIL_FUZZ_CHECK(text.size() == qil::base64::encodedSize(in.size(), a), text);
  QIL_FUZZ_CHECK(text.find_first_of(a == Alphabet::Standard ? "-_" : "+/=") == std::string::npos,
                 text);
  const auto back = qil::base64::decode(text, a);
  QIL_FUZZ_CHECK(back && *back == in, text);

  // In place: the bytes at the very end of the output area.
  std::string area(text.size(), '\0');
  std::copy(in.begin(), in.end(), area.end() - static_cast<std::ptrdiff_t>(in.size()));
  qil::base64::encodeTo(bytes(std::string_view(area).substr(area.size() - in.size())), a,
                        area.data());
  QIL_FUZZ_CHECK(area == text, area);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qilfuzz::asText(data, size);
  check(in, Alphabet::Standard);
  check(in, Alphabet::UrlNoPadding);
  return 0;
}
