// Content normalisation: UTF-16LE with its mark becomes valid UTF-8 of bounded size (checked
// against a decoder written from the rules); a UTF-8 mark is dropped; anything else passes
// byte for byte.

#include "commands/upload.h"
#include "support.h"

namespace {

std::string modelUtf16(std::string_view in) {
  std::string out;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i]) |
                                      static_cast<unsigned char>(in[i + 1]) << 8);
  };
  std::size_t i = 2;
  while (in.size() - i >= 2) {
    const std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (in.size() - i >= 2 && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
        qilfuzz::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
        i += 2;
      } else {
        qilfuzz::appendUtf8(out, 0xFFFD);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      qilfuzz::appendUtf8(out, 0xFFFD);
    } else {
      qilfuzz::appendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(qilfuzz::asText(data, size));
  const std::string out = qil::toUTF8(in);
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    QIL_FUZZ_CHECK(qilfuzz::validUtf8(out), out);
    // Each 16-bit unit gives at most three bytes (a pair: four bytes for two units).
    QIL_FUZZ_CHECK(out.size() <= (size - 2) / 2 * 3, out);
    QIL_FUZZ_CHECK(out == modelUtf16(in), out);
  } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    QIL_FUZZ_CHECK(out == in.substr(3), out);
  } else {
    QIL_FUZZ_CHECK(out == in, out);
  }
  return 0;
}
