#include "commands/timestamp.h"

#include "platform/handle_win32.h"

namespace qil {

namespace {

// The system's zone, read once per run by readLocalZone.
DYNAMIC_TIME_ZONE_INFORMATION zone{};
bool zoneRead = false;

}  // namespace

void readLocalZone() {
  // The system's own zone, as every other program on the machine shows times; TZ is a C runtime
  // setting with its own syntax and is not read.
  zoneRead = ::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
}

bool toLocalTime(int64_t unixSeconds, std::tm& out) {
  constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 100 ns units since 1601
  constexpr int64_t kTicksPerSecond = 10000000;
  if (!zoneRead) readLocalZone();
  if (!zoneRead || unixSeconds < -kUnixEpochAsFileTime / kTicksPerSecond ||
      unixSeconds > (INT64_MAX - kUnixEpochAsFileTime) / kTicksPerSecond) {
    return false;
  }
  const auto ticks = static_cast<uint64_t>(unixSeconds * kTicksPerSecond + kUnixEpochAsFileTime);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  TIME_ZONE_INFORMATION rules{};
  // The zone's rules for that year, then the conversion under them: what
  // SystemTimeToTzSpecificLocalTimeEx does, which some Windows layers (wine 8) lack.
  if (!::FileTimeToSystemTime(&ft, &utc) ||
      !::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
      !::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) {
    return false;
  }
  out = std::tm{};
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  out.tm_isdst = -1;
  return true;
}

}  // namespace qil
