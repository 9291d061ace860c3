/*
 * On POSIX, the zone is read with tzset and instants are converted with localtime_r.
 */
#include "commands/timestamp.h"

namespace qil {

void readLocalZone() {
  tzset();
}

bool toLocalTime(int64_t unixSeconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace qil
