// The configuration reader on arbitrary file content, and the written form read back:
// parseConfig(renderConfig(c)) == c, with bytes that are not UTF-8 written as U+FFFD.

#include <fuzzer/FuzzedDataProvider.h>

#include "config/config.h"
#include "support.h"

namespace {

// What a text field reads back as: every byte outside valid UTF-8 becomes U+FFFD.
std::string readBack(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const qilfuzz::CodePoint d = qilfuzz::firstCodePoint(s);
    if (d.valid) {
      out.append(s.substr(0, d.length));
    } else {
      qilfuzz::appendUtf8(out, 0xFFFD);
    }
    s.remove_prefix(d.length);
  }
  return out;
}

void checkWritten(const qil::Config& c, const std::string& text) {
  QIL_FUZZ_CHECK(qilfuzz::validUtf8(text), text);
  QIL_FUZZ_CHECK(text.find_first_of("<>&") == std::string::npos, text);
  QIL_FUZZ_CHECK((text == "{}") == (c == qil::Config{}), text);
  QIL_FUZZ_CHECK(text.front() == '{' && text.back() == '}', text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Whatever the file holds, what was read is written and read back unchanged.
  const qil::Config read = qil::parseConfig(qilfuzz::asText(data, size));
  const std::string text = qil::renderConfig(read);
  checkWritten(read, text);
  QIL_FUZZ_CHECK(qil::parseConfig(text) == read, text);

  // Any record, text fields of arbitrary bytes included.
  FuzzedDataProvider in(data, size);
  qil::Config c;
  c.APIKey = in.ConsumeRandomLengthString(64);
  c.Server = in.ConsumeRandomLengthString(64);
  c.LastCheck = in.ConsumeIntegral<std::int64_t>();
  c.Latest = in.ConsumeRandomLengthString(64);
  const std::string written = qil::renderConfig(c);
  checkWritten(c, written);
  qil::Config want = c;
  want.APIKey = readBack(c.APIKey);
  want.Server = readBack(c.Server);
  want.Latest = readBack(c.Latest);
  QIL_FUZZ_CHECK(qil::parseConfig(written) == want, written);
  return 0;
}
