// "%q" and the message formatter. quote() must give valid UTF-8 without raw control characters,
// and undoing its escapes must give the original bytes back. Arbitrary formats and arguments
// must not crash, and widths pad to exactly the asked number of code points.

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>

#include "support.h"
#include "text/format.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the escapes use lower case only
}

std::optional<std::uint32_t> readHex(std::string_view& s, std::size_t digits) {
  if (s.size() < digits) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = hexValue(s[i]);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  s.remove_prefix(digits);
  return v;
}

// The bytes a quoted text stands for; nothing when it is not in the quoted form.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    const char c = q.front();
    q.remove_prefix(1);
    if (c == '"') return std::nullopt;  // a bare quote inside
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (q.empty()) return std::nullopt;
    const char e = q.front();
    q.remove_prefix(1);
    switch (e) {
      case '"':
      case '\\':
        out.push_back(e);
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'x': {
        auto v = readHex(q, 2);
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        break;
      }
      case 'u':
      case 'U': {
        auto v = readHex(q, e == 'u' ? 4 : 8);
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        if (e == 'U' && *v <= 0xFFFF) return std::nullopt;  // \U only above U+FFFF
        qilfuzz::appendUtf8(out, *v);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(qilfuzz::firstCodePoint(s).length);
    ++n;
  }
  return n;
}

void checkQuote(std::string_view s) {
  const std::string q = qil::quote(s);
  QIL_FUZZ_CHECK(qilfuzz::validUtf8(q), q);
  for (unsigned char c : q)
    QIL_FUZZ_CHECK(c >= 0x20 && c != 0x7F, q);
  const auto back = unquote(q);
  QIL_FUZZ_CHECK(back.has_value(), q);
  QIL_FUZZ_CHECK(*back == s, q);
  // "%q" in a message is the same text.
  QIL_FUZZ_CHECK(qil::format("%q", s) == q, q);
}

void checkFormat(FuzzedDataProvider& in) {
  const std::string fmt = in.ConsumeRandomLengthString(64);
  std::vector<std::string> texts;
  std::vector<qil::FmtArg> args;
  texts.reserve(4);
  const int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        texts.push_back(in.ConsumeRandomLengthString(32));
        args.emplace_back(texts.back());
        break;
      case 1:
        args.emplace_back(in.ConsumeIntegral<std::int64_t>());
        break;
      default:
        args.emplace_back(in.ConsumeIntegral<std::uint64_t>());
        break;
    }
  }
  const std::string out = qil::formatv(fmt, args);
  if (fmt.find('%') == std::string::npos && args.empty()) QIL_FUZZ_CHECK(out == fmt, out);

  // A width pads to exactly that many code points; a longer value is kept whole.
  const std::size_t width = in.ConsumeIntegralInRange<std::size_t>(0, 300);
  const bool left = in.ConsumeBool();
  const std::string value = in.ConsumeRandomLengthString(64);
  const std::string directive = std::string("%") + (left ? "-" : "") + std::to_string(width) + "s";
  const std::string padded = qil::format(directive, value);
  const std::size_t n = codePoints(value);
  QIL_FUZZ_CHECK(codePoints(padded) == std::max(width, n), padded);
  const std::size_t pad = padded.size() - value.size();
  const std::string_view v = padded, spaces = v.substr(left ? value.size() : 0, pad);
  QIL_FUZZ_CHECK(v.substr(left ? 0 : pad, value.size()) == value, padded);
  QIL_FUZZ_CHECK(spaces.find_first_not_of(' ') == std::string_view::npos, padded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkQuote(qilfuzz::asText(data, size));
  FuzzedDataProvider in(data, size);
  checkFormat(in);
  return 0;
}
