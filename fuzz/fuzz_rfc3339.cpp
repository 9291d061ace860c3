// The time stamps of the list: whatever the text, the reader either refuses it or agrees with
// the C library's calendar (timegm) on the fields it read, and the shown time is the text
// unchanged or "YYYY-MM-DD HH:MM".

#include <cstdlib>
#include <ctime>

#include "commands/timestamp.h"
#include "support.h"

namespace {

struct UtcZone {
  UtcZone() { setenv("TZ", "UTC", 1); }
};
const UtcZone kUtc;

int num(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v = v * 10 + (s[at + i] - '0');
  return v;
}

bool digitsAt(std::string_view s, std::size_t at, std::size_t n) {
  if (s.size() < at + n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (s[at + i] < '0' || s[at + i] > '9') return false;
  return true;
}

bool shownForm(std::string_view s) {
  return s.size() == 16 && digitsAt(s, 0, 4) && s[4] == '-' && digitsAt(s, 5, 2) && s[7] == '-' &&
         digitsAt(s, 8, 2) && s[10] == ' ' && digitsAt(s, 11, 2) && s[13] == ':' &&
         digitsAt(s, 14, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qilfuzz::asText(data, size);
  const auto t = qil::parseRfc3339(text);
  const std::string shown = qil::shownTime(text);
  if (!t) {
    QIL_FUZZ_CHECK(shown == text, shown);
    return 0;
  }
  // Accepted: the fixed layout "YYYY-MM-DDTHH:MM:SS", optional fraction, then a zone.
  QIL_FUZZ_CHECK(digitsAt(text, 0, 4) && text[4] == '-' && digitsAt(text, 5, 2) && text[7] == '-' &&
                     digitsAt(text, 8, 2) && (text[10] == 'T' || text[10] == 't') &&
                     digitsAt(text, 11, 2) && text[13] == ':' && digitsAt(text, 14, 2) &&
                     text[16] == ':' && digitsAt(text, 17, 2),
                 text);
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    QIL_FUZZ_CHECK(digitsAt(text, at, 1), text);
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      ++at;
  }
  long offset = 0;
  if (text.substr(at) != "Z" && text.substr(at) != "z") {
    QIL_FUZZ_CHECK(text.size() == at + 6 && (text[at] == '+' || text[at] == '-') &&
                       digitsAt(text, at + 1, 2) && text[at + 3] == ':' &&
                       digitsAt(text, at + 4, 2),
                   text);
    offset =
        (num(text, at + 1, 2) * 3600L + num(text, at + 4, 2) * 60L) * (text[at] == '-' ? -1 : 1);
  }
  std::tm tm{};
  tm.tm_year = num(text, 0, 4) - 1900;
  tm.tm_mon = num(text, 5, 2) - 1;
  tm.tm_mday = num(text, 8, 2);
  tm.tm_hour = num(text, 11, 2);
  tm.tm_min = num(text, 14, 2);
  tm.tm_sec = std::min(num(text, 17, 2), 59);  // a leap second counts as the minute's last
  const std::tm asked = tm;
  const std::time_t utc = timegm(&tm);
  // timegm normalises out-of-range fields; the reader must have refused those.
  QIL_FUZZ_CHECK(tm.tm_mday == asked.tm_mday && tm.tm_mon == asked.tm_mon &&
                     tm.tm_hour == asked.tm_hour && tm.tm_min == asked.tm_min &&
                     tm.tm_sec == asked.tm_sec,
                 text);
  QIL_FUZZ_CHECK(*t == static_cast<std::int64_t>(utc) - offset, text);
  QIL_FUZZ_CHECK(shown == text || shownForm(shown), shown);
  if (num(text, 0, 4) >= 2 && num(text, 0, 4) <= 9997) QIL_FUZZ_CHECK(shownForm(shown), shown);
  return 0;
}
