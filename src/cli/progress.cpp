#include "cli/progress.h"

#include <cstdio>
#include <iterator>
#include <utility>

namespace qil {

TransferProgress::TransferProgress(Console& console, Direction direction, Now now)
    : console_(console),
      direction_(direction),
      now_(std::move(now)),
      enabled_(console.errIsTerminal()),
      start_(now_()),
      lastDraw_(start_) {}

TransferProgress::~TransferProgress() {
  finish();
}

HttpProgress TransferProgress::callback() {
  if (!enabled_) return {};
  return [this](std::uint64_t sent, std::uint64_t sentTotal, std::uint64_t received,
                std::uint64_t receivedTotal) {
    if (direction_ == Direction::Upload) {
      update(sent, sentTotal);
    } else {
      update(received, receivedTotal);
    }
  };
}

void TransferProgress::update(std::uint64_t done, std::uint64_t total) {
  if (!enabled_) return;
  if (total <= kThreshold && done <= kThreshold) return;
  const auto now = now_();
  if (now - lastDraw_ < kInterval) return;
  lastDraw_ = now;
  std::string line = render(direction_, done, total, now - start_);
  const std::size_t width = line.size();
  // Blanks cover what is left of a longer earlier line.
  if (width < shown_) line.append(shown_ - width, ' ');
  console_.err("\r" + line);
  shown_ = width;
}

void TransferProgress::finish() {
  if (shown_ == 0) return;
  console_.err("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

std::string TransferProgress::formatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string TransferProgress::render(Direction direction, std::uint64_t done, std::uint64_t total,
                                     std::chrono::nanoseconds elapsed) {
  std::string line = direction == Direction::Upload ? "Uploading " : "Downloading ";
  line += formatBytes(done);
  if (total > 0) {
    line += " / " + formatBytes(total);
    const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
    line += " (" + std::to_string(percent) + "%)";
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds >= 0.5) {
    line +=
        ", " + formatBytes(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + "/s";
  }
  return line;
}

}  // namespace qil
