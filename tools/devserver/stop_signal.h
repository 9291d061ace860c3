#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devserver {

// Set once when the server shuts down, so scripted delays end at once instead of holding
// the worker threads that the shutdown waits for.
class StopSignal {
 public:
  void trigger() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

  // Waits for the given time; false when the shutdown cut the wait short.
  bool sleepFor(std::chrono::milliseconds ms) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, ms, [this] { return stopped_; });
  }

  bool stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace devserver
