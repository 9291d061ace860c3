// Transport error texts lose every query string: the request URL's own query appears nowhere in
// the result, and no URL quoted in it keeps a "?" part.

#include "service/transport.h"
#include "support.h"

namespace {

bool endsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The request URL, NUL, the error text.
  const std::string_view in = qilfuzz::asText(data, size);
  const std::size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view url = in.substr(0, nul), text = in.substr(nul + 1);
  const std::string out = qil::withoutQueries(text, url);

  QIL_FUZZ_CHECK(out.size() <= text.size(), out);
  if (const std::size_t mark = url.find('?'); mark != std::string_view::npos) {
    std::string_view query = url.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    if (!query.empty()) QIL_FUZZ_CHECK(out.find(query) == std::string::npos, out);
  }
  for (std::size_t at = out.find("://"); at != std::string::npos; at = out.find("://", at + 1)) {
    std::size_t end = at + 3;
    while (end < out.size() && !endsUrl(out[end]))
      ++end;
    QIL_FUZZ_CHECK(out.find('?', at) >= end, out);
  }
  return 0;
}
