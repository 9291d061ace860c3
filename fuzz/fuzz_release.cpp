// The release record: any text either fails to read or gives valid UTF-8 texts, and what
// follows a complete first object is never read.

#include "service/records.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qilfuzz::asText(data, size);
  const auto info = qil::readReleaseInfo(text);
  if (!info) {
    QIL_FUZZ_CHECK(!info.error().message.empty(), "an empty error");
    return 0;
  }
  QIL_FUZZ_CHECK(qilfuzz::validUtf8(info->Version), info->Version);
  QIL_FUZZ_CHECK(qilfuzz::validUtf8(info->Page), info->Page);
  for (const auto& [key, build] : info->Builds) {
    QIL_FUZZ_CHECK(qilfuzz::validUtf8(build.URL), build.URL);
    QIL_FUZZ_CHECK(qilfuzz::validUtf8(build.SHA256), build.SHA256);
  }

  // The object ends at its closing brace: bytes after it change nothing.
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end != std::string_view::npos && text[end] == '}') {
    const std::string longer = std::string(text.substr(0, end + 1)) + "\xff{[\"";
    const auto again = qil::readReleaseInfo(longer);
    QIL_FUZZ_CHECK(again.ok(), longer);
    QIL_FUZZ_CHECK(again->Version == info->Version && again->Page == info->Page &&
                       again->Builds.size() == info->Builds.size(),
                   longer);
  }
  return 0;
}
