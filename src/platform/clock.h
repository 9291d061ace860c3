#pragma once

#include <cstdint>
#include <memory>

namespace qil {

// Wall-clock time, injected so the daily-check rule and the time column are testable.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t nowUnix() const = 0;
};

std::unique_ptr<Clock> makeSystemClock();

class FixedClock : public Clock {
 public:
  explicit FixedClock(int64_t now) : now_(now) {}
  int64_t nowUnix() const override { return now_; }

 private:
  int64_t now_;
};

}  // namespace qil
