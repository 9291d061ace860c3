#include "commands/timestamp.h"

#include <cstdio>
#include <ctime>

namespace qil {

std::optional<std::string> localMinutes(int64_t unixSeconds) {
  // The zone comes from TZ when set, else from the system settings.
  _tzset();
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return std::nullopt;
  const long year = tm.tm_year + 1900L;
  if (year < 0 || year > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04ld-%02d-%02d %02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min);
  return std::string(buf);
}

}  // namespace qil
