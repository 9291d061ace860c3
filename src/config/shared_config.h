#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "config/config.h"

namespace qil {

// The run's one configuration record, shared by the command and the background update check.
// Readers always see a whole (LastCheck, Latest) pair.
class SharedConfig {
 public:
  explicit SharedConfig(Config initial) : c_(std::move(initial)) {}

  Config snapshot() const {
    std::lock_guard<std::mutex> g(m_);
    return c_;
  }
  void setCheck(int64_t lastCheck, std::string latest) {
    std::lock_guard<std::mutex> g(m_);
    c_.LastCheck = lastCheck;
    c_.Latest = std::move(latest);
  }
  // Clears the key and returns the record as it then stands.
  Config clearKey() {
    std::lock_guard<std::mutex> g(m_);
    c_.APIKey.clear();
    return c_;
  }

 private:
  mutable std::mutex m_;
  Config c_;
};

}  // namespace qil
