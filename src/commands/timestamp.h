#pragma once

#include <ctime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qil {

// Unix seconds of an RFC 3339 date-time ("2024-01-02T03:04:05.123+01:00"): four-digit year,
// two-digit fields in their ranges (the day checked against its month), "T" or "t", optional
// fractional seconds (dropped), and "Z", "z" or a ±hh:mm offset. A leap second (:60) counts as
// the minute's last second. Nothing else is accepted, surrounding white space included.
std::optional<int64_t> parseRfc3339(std::string_view text);

// Reads the local time zone for the conversions that follow, once per run, not once per time
// shown (on Unix TZ of the process environment, else the system's; on Windows the system's zone
// and its rules, as every other program there shows times). One per platform.
void readLocalZone();

// The instant as local broken-down time in the zone last read; false when the system cannot
// convert it. One per platform.
bool toLocalTime(int64_t unixSeconds, std::tm& out);

// Appends "YYYY-MM-DD HH:MM" of the instant in the local time zone; false (and nothing appended)
// when it cannot be converted or its year has no four digits.
bool appendLocalMinutes(std::string& out, int64_t unixSeconds);
std::optional<std::string> localMinutes(int64_t unixSeconds);

// The time column of the list: `created` in local time as "YYYY-MM-DD HH:MM" when it reads as
// RFC 3339, otherwise `created` unchanged.
void appendShownTime(std::string& out, std::string_view created);
std::string shownTime(std::string_view created);

}  // namespace qil
