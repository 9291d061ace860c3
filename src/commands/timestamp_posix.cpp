#include "commands/timestamp.h"

namespace qil {

bool toLocalTime(int64_t unixSeconds, std::tm& out) {
  // localtime_r alone may keep a zone read earlier; tzset picks up the current TZ.
  tzset();
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace qil
