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
// known, the average rate and the time left. It draws only when standard error is a terminal
// and the transfer is over 1 MiB, first after a tenth of a second (a quick transfer shows
// nothing) and then at most ten times a second, never wider than the terminal, and erases its
// line when done, so what a command writes afterwards (and everything written to a pipe) is
// unchanged.
class TransferProgress {
 public:
  enum class Direction { Upload, Download };
  // Monotonic time; injected so tests can step it.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::uint64_t kThreshold = 1u << 20;
  static constexpr std::chrono::milliseconds kInterval{100};
  // Assumed when the terminal does not say how wide it is.
  static constexpr std::size_t kDefaultColumns = 80;

  TransferProgress(Console& console, Direction direction,
                   Now now = &std::chrono::steady_clock::now);
  // Erases the line if one is showing.
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // An upload counts in the user's terms: `size` is what they gave (a file or their input), and
  // the encoded body's progress is mapped onto it. `peer` is who answers once all is sent
  // (peerName). Call before the transfer starts.
  void setUpload(std::uint64_t size, std::string peer);

  // The callback for HttpRequest::progress; empty when nothing will ever be drawn, so the
  // transfer pays nothing. Valid while this object lives.
  HttpProgress callback();

  // Takes the counts of the direction this display follows (total 0 while unknown), in the
  // user's terms; `waiting` when everything is sent and the answer has not begun.
  void update(std::uint64_t done, std::uint64_t total, bool waiting = false);
  // Erases the line if one is showing; later updates may draw again.
  void finish();

  struct Snapshot {
    Direction direction = Direction::Download;
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0 while unknown
    bool waiting = false;
    std::chrono::nanoseconds elapsed{};
  };
  // The line for this moment, e.g. "Downloading 3.0 MiB / 12.0 MiB (25%), 1.5 MiB/s, 6s left",
  // shortened to leave the terminal's last column free (a cursor there wraps on some terminals):
  // the time left goes first, then the rate, then the byte counts; empty when nothing useful
  // fits. No rate in the first half second, when it would mostly be noise; 100% only once the
  // last byte is in.
  static std::string render(const Snapshot& moment, std::string_view peer, std::size_t columns);
  // 512 B, 1.5 KiB, 3.0 MiB, 1.2 GiB; rounded down, so a count short of its total never looks
  // equal to it.
  static std::string formatBytes(std::uint64_t bytes);
  // 45s, 3m05s, 2h07m.
  static std::string formatDuration(std::chrono::seconds left);
  // How the waiting line names the service at `baseUrl`: "quillnest" for the default one, else
  // its host ("the server" when the host is not plain printable ASCII).
  static std::string peerName(std::string_view baseUrl);

 private:
  Console& console_;
  Direction direction_;
  Now now_;
  bool enabled_;
  std::uint64_t uploadSize_ = 0;
  std::string peer_ = "quillnest";
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::string lastLine_;
  bool lastWaiting_ = false;
  bool lastComplete_ = false;
  bool showing_ = false;
};

}  // namespace qil
