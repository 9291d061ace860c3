#pragma once

#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace qil {

class Transport;
class Desktop;

// Everything a command needs from the outside world. Built from the real system in main.cpp
// only, and from fakes in tests.
struct Deps {
  Console& console;
  const Environment& env;
  const Clock& clock;
  Transport& http;
  Desktop& desktop;
  // The P-256 point whose signature a downloaded build must carry; empty in a build without one.
  std::span<const std::uint8_t> releaseKey = {};
};

}  // namespace qil
