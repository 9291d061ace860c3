#include "commands/timestamp.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qil {
namespace {

// Sets TZ for one test and puts the earlier value back. Windows reads no TZ, only the system's
// zone, so these tests are Unix's.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr int64_t k20240102T030405 = 1704164645;

TEST(LocalMinutes, FollowsTheZone) {
  {
    ZoneGuard zone("UTC0");
    EXPECT_EQ(localMinutes(k20240102T030405), "2024-01-02 03:04");
    EXPECT_EQ(localMinutes(253402300799), "9999-12-31 23:59");
  }
  {
    ZoneGuard zone("XXX-01");  // POSIX form: one hour ahead of UTC
    EXPECT_EQ(localMinutes(k20240102T030405), "2024-01-02 04:04");
    EXPECT_EQ(localMinutes(253402300799), std::nullopt);  // year 10000
  }
  {
    ZoneGuard zone("XXX+05:30");
    EXPECT_EQ(localMinutes(k20240102T030405), "2024-01-01 21:34");
  }
}

TEST(ShownTime, LocalTimeOrUnchanged) {
  ZoneGuard zone("XXX-01");
  EXPECT_EQ(shownTime("2024-01-02T03:04:05Z"), "2024-01-02 04:04");
  EXPECT_EQ(shownTime("2024-01-02T03:04:05.999999Z"), "2024-01-02 04:04");
  EXPECT_EQ(shownTime("2024-12-31T23:30:00Z"), "2025-01-01 00:30");
  EXPECT_EQ(shownTime("yesterday"), "yesterday");
  EXPECT_EQ(shownTime("2024-01-02 03:04:05"), "2024-01-02 03:04:05");
  EXPECT_EQ(shownTime(""), "");
  // Local year 10000 has no four-digit form: the text stays as it came.
  EXPECT_EQ(shownTime("9999-12-31T23:59:59Z"), "9999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace qil
