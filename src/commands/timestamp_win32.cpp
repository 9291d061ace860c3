#include "commands/timestamp.h"

namespace qil {

void readLocalZone() {
  // The zone comes from TZ when set, else from the system settings.
  _tzset();
}

bool toLocalTime(int64_t unixSeconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  return localtime_s(&out, &t) == 0;
}

}  // namespace qil
