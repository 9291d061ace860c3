// Titles and extensions from file paths as typed: the title is a piece of the path's end with
// no separator in it, the extension a "." suffix with none, and the syntax lookup is total.

#include "commands/upload.h"
#include "platform/path_rules.h"
#include "support.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = qilfuzz::asText(data, size);
  const std::string_view base = qil::winpath::baseName(path);
  const std::string_view ext = qil::winpath::extension(path);

  QIL_FUZZ_CHECK(base.find_first_of("\\/") == std::string_view::npos, base);
  QIL_FUZZ_CHECK(base.empty() || (base.data() >= path.data() &&
                                  base.data() + base.size() <= path.data() + path.size()),
                 base);
  // Only separators may follow the title.
  if (!base.empty()) {
    const std::string_view after =
        path.substr(static_cast<std::size_t>(base.data() + base.size() - path.data()));
    QIL_FUZZ_CHECK(after.find_first_not_of("\\/") == std::string_view::npos, after);
  }
  if (!ext.empty()) {
    QIL_FUZZ_CHECK(ext.front() == '.', ext);
    QIL_FUZZ_CHECK(ext.find_first_of("\\/") == std::string_view::npos, ext);
    QIL_FUZZ_CHECK(ext.substr(1).find('.') == std::string_view::npos, ext);
    QIL_FUZZ_CHECK(path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext, ext);
  } else {
    const std::size_t dot = path.rfind('.');
    QIL_FUZZ_CHECK(
        dot == std::string_view::npos || path.find_first_of("\\/", dot) != std::string_view::npos,
        path);
  }
  const std::string_view syntax = qil::syntaxByExt(qil::unicode::toLower(ext));
  QIL_FUZZ_CHECK(syntax.empty() || ext.size() >= 2, syntax);
  return 0;
}
