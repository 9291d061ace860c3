#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "service/transport.h"

namespace qil {

// A single-line display of a large transfer on standard error: bytes so far, the total when
// known, and the average rate. It draws only when standard error is a terminal and the transfer
// is over 1 MiB, first after a tenth of a second (a quick transfer shows nothing) and then at
// most ten times a second, and erases its line when done, so what a command writes afterwards
// (and everything written to a pipe) is unchanged.
class TransferProgress {
 public:
  enum class Direction { Upload, Download };
  // Monotonic time; injected so tests can step it.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::uint64_t kThreshold = 1u << 20;
  static constexpr std::chrono::milliseconds kInterval{100};

  TransferProgress(Console& console, Direction direction,
                   Now now = &std::chrono::steady_clock::now);
  // Erases the line if one is showing.
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // The callback for HttpRequest::progress; empty when nothing will ever be drawn, so the
  // transfer pays nothing. Valid while this object lives.
  HttpProgress callback();

  // Takes the counts of the direction this display follows (total 0 while unknown).
  void update(std::uint64_t done, std::uint64_t total);
  // Erases the line if one is showing; later updates may draw again.
  void finish();

  // The line for these counts after `elapsed`, e.g. "Downloading 3.0 MiB / 12.0 MiB (25%),
  // 1.5 MiB/s". No rate in the first half second, when it would mostly be noise.
  static std::string render(Direction direction, std::uint64_t done, std::uint64_t total,
                            std::chrono::nanoseconds elapsed);
  // 512 B, 1.5 KiB, 3.0 MiB, 1.2 GiB.
  static std::string formatBytes(std::uint64_t bytes);

 private:
  Console& console_;
  Direction direction_;
  Now now_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::size_t shown_ = 0;  // width of the line on screen; 0 when none is
};

}  // namespace qil
