/*
 * Checks parseRfc3339 against known Unix seconds for accepted and refused texts, and checks
 * localMinutes and shownTime under zones set through TZ. ZoneGuard gives each block its own TZ and
 * puts the earlier value back when the block ends, so zones do not carry over between tests.
 */
#include "commands/timestamp.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qil {
namespace {

// Sets TZ for one test and puts the earlier value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The old value is copied out first, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Calls tzset so the new TZ takes effect for localtime_r.
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // When there was no TZ before, it is removed rather than set to some value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-01-02 is 19724 days after the epoch, which is 1704153600 seconds; adding 3:04:05 (11045
// seconds) gives 1704164645.
constexpr int64_t k20240102T030405 = 1704164645;

TEST(ParseRfc3339, Accepts) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"2024-01-02T03:04:05Z", k20240102T030405},
      {"2024-01-02t03:04:05z", k20240102T030405},
      {"2024-01-02T03:04:05.123456789Z", k20240102T030405},
      {"2024-01-02T03:04:05.9Z", k20240102T030405},
      {"2024-01-02T04:04:05+01:00", k20240102T030405},
      {"2024-01-01T21:34:05-05:30", k20240102T030405},
      {"2024-01-02T03:04:05-00:00", k20240102T030405},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2016-12-31T23:59:60Z", 1483228799},  // leap second: the minute's last second
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2024-01-02T00:00:00+23:59", 1704153600 - 86340},
  };
  for (const auto& c : cases) {
    auto got = parseRfc3339(c.text);
    // ASSERT stops before an empty optional is dereferenced.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseRfc3339, Refuses) {
  // The refused texts cover wrong shapes, out-of-range fields, dates that do not exist,
  // surrounding white space, unknown zone forms and non-ASCII lookalikes.
  for (const char* text : {
           "",
           "2024-01-02",
           "2024-01-02 03:04:05Z",   // space in place of T
           "2024-01-02T03:04:05",    // no zone
           "2024-01-02T03:04Z",      // no seconds
           "2024-01-02T03:04:05.Z",  // empty fraction
           "2024-01-02T03:04:05,5Z",
           "2024-1-02T03:04:05Z",
           "24-01-02T03:04:05Z",
           "+2024-01-02T03:04:05Z",
           "2024-01-02T3:04:05Z",
           "2024-01-02T03:04:05+0100",
           "2024-01-02T03:04:05+01",
           "2024-01-02T03:04:05+24:00",
           "2024-01-02T03:04:05+01:60",
           "2024-00-02T03:04:05Z",
           "2024-13-02T03:04:05Z",
           "2024-01-00T03:04:05Z",
           "2024-01-32T03:04:05Z",
           "2023-02-29T03:04:05Z",
           "1900-02-29T03:04:05Z",
           "2024-04-31T03:04:05Z",
           "2024-01-02T24:00:00Z",
           "2024-01-02T03:60:05Z",
           "2024-01-02T03:04:61Z",
           " 2024-01-02T03:04:05Z",
           "2024-01-02T03:04:05Z ",
           "2024-01-02T03:04:05ZZ",
           "2024-01-02T03:04:05UTC",
           "2024-01-02T03:04:05\xef\xbc\xba",                   // full-width Z
           "\xef\xbc\x92\xef\xbc\x90\x32\x34-01-02T03:04:05Z",  // full-width digits
       }) {
    EXPECT_FALSE(parseRfc3339(text).has_value()) << text;
  }
}

TEST(LocalMinutes, FollowsTheZone) {
  {
    ZoneGuard zone("UTC0");
    EXPECT_EQ(localMinutes(k20240102T030405), "2024-01-02 03:04");
    EXPECT_EQ(localMinutes(253402300799), "9999-12-31 23:59");
  }
  {
    // POSIX TZ inverts the sign: "-01" is one hour ahead of UTC.
    ZoneGuard zone("XXX-01");  // POSIX form: one hour ahead of UTC
    EXPECT_EQ(localMinutes(k20240102T030405), "2024-01-02 04:04");
    // One hour ahead of 9999-12-31T23:59:59Z is the year 10000, which has no four-digit form.
    EXPECT_EQ(localMinutes(253402300799), std::nullopt);  // year 10000
  }
  {
    // "+05:30" means five and a half hours behind, so 03:04 becomes 21:34 on the previous day.
    ZoneGuard zone("XXX+05:30");
    EXPECT_EQ(localMinutes(k20240102T030405), "2024-01-01 21:34");
  }
}

TEST(ShownTime, LocalTimeOrUnchanged) {
  ZoneGuard zone("XXX-01");
  EXPECT_EQ(shownTime("2024-01-02T03:04:05Z"), "2024-01-02 04:04");
  // The fraction is dropped, not rounded, so .999999 still shows 04:04.
  EXPECT_EQ(shownTime("2024-01-02T03:04:05.999999Z"), "2024-01-02 04:04");
  // Moving one hour ahead carries the date over into the next year.
  EXPECT_EQ(shownTime("2024-12-31T23:30:00Z"), "2025-01-01 00:30");
  EXPECT_EQ(shownTime("yesterday"), "yesterday");
  // A space in place of "T" does not parse, so the text comes back unchanged.
  EXPECT_EQ(shownTime("2024-01-02 03:04:05"), "2024-01-02 03:04:05");
  EXPECT_EQ(shownTime(""), "");
  // Local year 10000 has no four-digit form: the text stays as it came.
  EXPECT_EQ(shownTime("9999-12-31T23:59:59Z"), "9999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace qil
