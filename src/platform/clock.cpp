/*
 * Reads the system clock and truncates the time since the epoch to whole seconds, handed out as a
 * Clock.
 */
#include "platform/clock.h"

#include <chrono>

namespace qil {
namespace {

class SystemClock : public Clock {
 public:
  int64_t nowUnix() const override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

std::unique_ptr<Clock> makeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace qil
