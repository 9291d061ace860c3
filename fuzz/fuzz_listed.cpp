// The list answer: any text either fails to read or gives records whose texts are valid UTF-8,
// whose `encrypted` is JSON as it came, and that the table shows without trouble.

#include <boost/json.hpp>

#include "commands/listing.h"
#include "service/records.h"
#include "support.h"

namespace {

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (; !s.empty(); ++n)
    s.remove_prefix(qilfuzz::firstCodePoint(s).length);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto records = qil::readListed(qilfuzz::asText(data, size));
  if (!records) {
    QIL_FUZZ_CHECK(!records.error().message.empty(), "an empty error");
    return 0;
  }
  for (const qil::Listed& r : *records) {
    for (const std::string* s :
         {&r.ID, &r.URL, &r.Title, &r.Syntax, &r.Exposure, &r.Folder, &r.Created}) {
      QIL_FUZZ_CHECK(qilfuzz::validUtf8(*s), *s);
    }
    if (!r.Encrypted.empty()) {
      // Held as text; only a number beyond a double's range (1e999, or 0e999 read as 0 times
      // infinity), also inside an array or object, comes back in a non-JSON form ("Infinity"),
      // which the table treats like any non-string.
      boost::json::error_code ec;
      boost::json::parse_options deep;
      deep.max_depth = 100000;
      deep.allow_invalid_utf8 = true;
      const boost::json::value v = boost::json::parse(r.Encrypted, ec, {}, deep);
      const std::string_view e = r.Encrypted;
      const bool nonFinite =
          e.find("Infinity") != std::string_view::npos || e.find("NaN") != std::string_view::npos;
      QIL_FUZZ_CHECK(!ec || (nonFinite && e.front() != '"'), e);
      const bool nonEmptyString = !ec && v.is_string() && !v.get_string().empty();
      QIL_FUZZ_CHECK(r.encryptedIsNonEmptyString() == nonEmptyString, r.Encrypted);
    }
    const std::string title = qil::shownTitle(r);
    QIL_FUZZ_CHECK(codePoints(title) <= 34, title);
    QIL_FUZZ_CHECK((title.rfind("[enc] ", 0) == 0) ==
                       (r.encryptedIsNonEmptyString() || r.Title.rfind("[enc] ", 0) == 0),
                   title);
  }
  const std::string table = qil::listingTable(*records);
  QIL_FUZZ_CHECK(table.rfind("ID ", 0) == 0, table);
  return 0;
}
