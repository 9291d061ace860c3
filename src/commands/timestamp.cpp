/*
 * Parses strict RFC 3339 text into Unix seconds and formats instants as local "YYYY-MM-DD HH:MM".
 * parseRfc3339 moves through the text once with Reader and checks field ranges only after the
 * whole shape has matched. It then turns the civil date into days with daysFromCivil and subtracts
 * the zone offset. Local conversion goes through the per-platform toLocalTime, and appendShownTime
 * writes the raw text whenever parsing or conversion fails.
 */
#include "commands/timestamp.h"

namespace qil {
namespace {

// Days from 1970-01-01 to the proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts Jan and Feb in the previous year, so that any leap day falls at the end of the
  // March-based year.
  y -= m <= 2;
  // This is floor division for negative years; each era is a 400-year block of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Gives the day of the year counted from March 1: March 1 gives 0, and January 1 gives
  // (153*10+2)/5 = 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Applies the Gregorian rule, so 1900 has no Feb 29 while 2000 does.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Exactly n ASCII digits.
  bool digits(int n, int& out) {
    // pos_ never passes the end, so this subtraction cannot wrap.
    if (s_.size() - pos_ < static_cast<std::size_t>(n)) return false;
    out = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[pos_ + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += n;
    return true;
  }
  // Accepts one or more digits; the fraction they form is skipped and its value dropped.
  bool digitRun() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
      ++pos_;
    return pos_ > start;
  }
  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<int64_t> parseRfc3339(std::string_view text) {
  Reader r(text);
  int year, month, day, hour, minute, second;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day)) {
    return std::nullopt;
  }
  if (!r.literal('T') && !r.literal('t')) return std::nullopt;
  if (!r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
      !r.digits(2, second)) {
    return std::nullopt;
  }
  // A dot must be followed by at least one digit, so "05.Z" is refused.
  if (r.literal('.') && !r.digitRun()) return std::nullopt;
  int offset = 0;
  if (!r.literal('Z') && !r.literal('z')) {
    // With neither sign present, the zone is missing and the text is refused.
    int sign = r.literal('+') ? 1 : r.literal('-') ? -1 : 0;
    int offHour, offMinute;
    if (sign == 0 || !r.digits(2, offHour) || !r.literal(':') || !r.digits(2, offMinute) ||
        offHour > 23 || offMinute > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below: 04:04:05+01:00 becomes 03:04:05 UTC.
    offset = sign * (offHour * 3600 + offMinute * 60);
  }
  if (!r.atEnd()) return std::nullopt;
  // The checks run after the shape has matched; the day is checked against the length of its month
  // in that year.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // 2016-12-31T23:59:60Z gives 1483228799, the same as :59.
  if (second == 60) second = 59;
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

bool appendLocalMinutes(std::string& out, int64_t unixSeconds) {
  std::tm tm{};
  if (!toLocalTime(unixSeconds, tm)) return false;
  const long year = tm.tm_year + 1900L;
  // Rejecting these years keeps the output exactly four year digits, which the fixed 16-byte
  // layout requires.
  if (year < 0 || year > 9999) return false;
  char buf[16];
  auto two = [](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  // The year is written as two pairs: 2024 becomes "20" then "24".
  two(buf, static_cast<int>(year / 100));
  two(buf + 2, static_cast<int>(year % 100));
  buf[4] = '-';
  two(buf + 5, tm.tm_mon + 1);
  buf[7] = '-';
  two(buf + 8, tm.tm_mday);
  buf[10] = ' ';
  two(buf + 11, tm.tm_hour);
  buf[13] = ':';
  two(buf + 14, tm.tm_min);
  out.append(buf, 16);
  return true;
}

std::optional<std::string> localMinutes(int64_t unixSeconds) {
  std::string out;
  if (!appendLocalMinutes(out, unixSeconds)) return std::nullopt;
  return out;
}

void appendShownTime(std::string& out, std::string_view created) {
  if (auto t = parseRfc3339(created)) {
    // If the local conversion fails, this falls through and the raw text is appended instead.
    if (appendLocalMinutes(out, *t)) return;
  }
  out += created;
}

std::string shownTime(std::string_view created) {
  std::string out;
  appendShownTime(out, created);
  return out;
}

}  // namespace qil
