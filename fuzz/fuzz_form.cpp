// Form encoding: only the unreserved characters, "+", "%XX" in upper case, "=" and "&" appear,
// and decoding the text the usual way gives the same fields back.

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>

#include "service/client.h"
#include "support.h"

namespace {

// Only upper-case hex digits are accepted, so a lower-case escape makes decoding fail and the
// round trip check rejects it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a space and "%XX" becomes one byte, so "a%2Bb+c" decodes to "a+b c". A "%" with
// fewer than two characters after it fails.
std::optional<std::string> decodePart(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (s.size() - i < 3) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The text is split at "&", then each pair at its first "=". Empty text gives no fields, so an
// empty map must encode to "".
std::optional<qil::FormFields> decodeForm(std::string_view s) {
  qil::FormFields fields;
  if (s.empty()) return fields;
  for (;;) {
    const std::size_t amp = s.find('&');
    const std::string_view pair = s.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto name = decodePart(pair.substr(0, eq));
    auto value = decodePart(pair.substr(eq + 1));
    // A repeated name fails, since the map could not hold both values and the comparison would
    // miss it.
    if (!name || !value || fields.count(*name)) return std::nullopt;
    fields[*name] = *value;
    if (amp == std::string_view::npos) return fields;
    s.remove_prefix(amp + 1);
  }
}

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '+' || c == '%' || c == '=' || c == '&';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  qil::FormFields fields;
  // Equal generated names overwrite each other, so the map may hold fewer than count fields.
  const int count = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    std::string name = in.ConsumeRandomLengthString(24);
    fields[name] = in.ConsumeRandomLengthString(256);
  }
  const std::string text = qil::formEncode(fields);
  for (char c : text)
    QIL_FUZZ_CHECK(allowed(c), text);
  const auto back = decodeForm(text);
  QIL_FUZZ_CHECK(back.has_value(), text);
  QIL_FUZZ_CHECK(*back == fields, text);
  // Names go out in plain byte order.
  std::string previous;
  bool first = true;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t amp = rest.find('&');
    // This decode already succeeded in decodeForm above. Comparing decoded names with strict "<"
    // also proves that no name repeats.
    const std::string name = *decodePart(rest.substr(0, rest.substr(0, amp).find('=')));
    QIL_FUZZ_CHECK(first || previous < name, text);
    previous = name;
    first = false;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return 0;
}
