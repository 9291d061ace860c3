/*
 * Draws a one-row transfer status on standard error, only when that is a terminal. The HTTP layer
 * calls the function from callback with byte counts; update throttles them to one redraw per
 * interval, and render picks the longest of several descriptions that fits the columns. Each draw
 * starts with a carriage return and ends by erasing to the end of the row, and finish wipes the
 * row, which the destructor also does. For an upload with a known input size, the share of the
 * body sent is mapped back onto that size.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "config/config.h"

namespace qil {
namespace {

// Carriage return, the text, then erase to the end of the row: whatever an earlier, longer line
// left there goes, and the cursor never moves down a row.
constexpr std::string_view kEraseToEnd = "\x1b[K";

std::string hostOf(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    url = url.substr(0, url.find(']') + 1);
  } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
    url = url.substr(0, colon);
  }
  return std::string(url);
}

}  // namespace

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

void TransferProgress::setUpload(std::uint64_t size, std::string peer) {
  uploadSize_ = size;
  peer_ = std::move(peer);
}

HttpProgress TransferProgress::callback() {
  // Without a terminal an empty HttpProgress is returned and nothing is ever drawn.
  if (!enabled_) return {};
  return [this](std::uint64_t sent, std::uint64_t sentTotal, std::uint64_t received,
                std::uint64_t receivedTotal) {
    if (direction_ == Direction::Download) return update(received, receivedTotal);
    const bool allSent = sentTotal > 0 && sent >= sentTotal;
    if (uploadSize_ == 0) return update(sent, sentTotal, allSent);
    std::uint64_t done = uploadSize_;
    if (!allSent) {
      // The body is the input encoded; its share sent is the share of the input sent. Below
      // the whole until the last byte is out.
      const long double share =
          sentTotal == 0 ? 0.0L
                         : static_cast<long double>(sent) / static_cast<long double>(sentTotal);
      // Example: input 1000 bytes, body 4000 with 3000 sent gives share 0.75 and done 750; done
      // stays at most 999 until every body byte is sent.
      done = std::min(uploadSize_ - 1,
                      static_cast<std::uint64_t>(share * static_cast<long double>(uploadSize_)));
    }
    update(done, uploadSize_, allSent);
  };
}

void TransferProgress::update(std::uint64_t done, std::uint64_t total, bool waiting) {
  if (!enabled_) return;
  // Transfers no bigger than kThreshold are never drawn, and nothing is drawn before kInterval has
  // passed since the start.
  if (total <= kThreshold && done <= kThreshold) return;
  const auto now = now_();
  if (now - start_ < kInterval) return;
  // Reaching the end or the wait is drawn at once, so the last line seen is never a stale one.
  const bool complete = total > 0 && done >= total;
  const bool changed = waiting != lastWaiting_ || complete != lastComplete_;
  // Otherwise a line already showing is redrawn at most once per interval.
  if (showing_ && !changed && now - lastDraw_ < kInterval) return;
  lastDraw_ = now;
  lastWaiting_ = waiting;
  lastComplete_ = complete;
  std::size_t columns = console_.errColumns();
  if (columns == 0) columns = kDefaultColumns;
  std::string line = render({direction_, done, total, waiting, now - start_}, peer_, columns);
  // An empty line (nothing fits) is written only to clear a line already showing, and an unchanged
  // line is not written again.
  if (line.empty() && !showing_) return;
  if (showing_ && line == lastLine_) return;
  console_.err("\r" + line + std::string(kEraseToEnd));
  showing_ = true;
  lastLine_ = std::move(line);
}

void TransferProgress::finish() {
  if (!showing_) return;
  console_.err("\r" + std::string(kEraseToEnd));
  showing_ = false;
  lastLine_.clear();
}

std::string TransferProgress::formatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Example: 1536 bytes gives "1.5 KiB". The value is rounded down to one decimal, so 1023.99 KiB
  // shows as "1023.9 KiB", and beyond TiB the number simply grows.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10) / 10, kUnits[unit]);
  return text;
}

std::string TransferProgress::formatDuration(std::chrono::seconds left) {
  // Examples: 59 gives "59s", 125 gives "2m05s", 3725 gives "1h02m"; negative durations count as
  // zero.
  const long long s = std::max<long long>(0, left.count());
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
  }
  return text;
}

std::string TransferProgress::peerName(std::string_view baseUrl) {
  const std::string host = hostOf(baseUrl);
  // The default service's host is shown by name; an empty host, or one with spaces, control or
  // non-ASCII bytes, becomes "the server".
  if (host == hostOf(kDefaultBaseUrl)) return "quillnest";
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(),
                                                  [](char c) { return c > ' ' && c < '\x7f'; });
  return plain ? host : "the server";
}

std::string TransferProgress::render(const Snapshot& moment, std::string_view peer,
                                     std::size_t columns) {
  std::vector<std::string> candidates;
  const std::string peerText = std::string(peer);
  if (moment.waiting) {
    const std::string wait = "waiting for " + peerText + "...";
    if (moment.direction == Direction::Upload) {
      candidates.push_back("Uploaded " + formatBytes(std::max(moment.done, moment.total)) + ", " +
                           wait);
    }
    candidates.push_back("W" + wait.substr(1));
    candidates.push_back("Waiting...");
  } else {
    const std::string verb = moment.direction == Direction::Upload ? "Uploading " : "Downloading ";
    std::string counts = formatBytes(moment.done);
    std::string brief = counts;
    if (moment.total > 0) {
      // Percent is 100 only once done reaches total, so a transfer still running shows at most
      // 99%.
      const std::uint64_t percent =
          moment.done >= moment.total
              ? 100
              : std::min<std::uint64_t>(99, moment.done * 100 / moment.total);
      brief = std::to_string(percent) + "%";
      counts += " / " + formatBytes(moment.total) + " (" + brief + ")";
    }
    const double seconds = std::chrono::duration<double>(moment.elapsed).count();
    std::string rate, left;
    // Rate and time left appear only after half a second has passed with some bytes done.
    if (seconds >= 0.5 && moment.done > 0) {
      const double perSecond = static_cast<double>(moment.done) / seconds;
      rate = ", " + formatBytes(static_cast<std::uint64_t>(perSecond)) + "/s";
      if (moment.total > moment.done) {
        const double remaining = static_cast<double>(moment.total - moment.done) / perSecond;
        left = ", " +
               formatDuration(std::chrono::seconds(static_cast<long long>(std::ceil(remaining)))) +
               " left";
      }
    }
    candidates.push_back(verb + counts + rate + left);
    candidates.push_back(verb + counts + rate);
    candidates.push_back(verb + counts);
    candidates.push_back(verb + brief);
    candidates.push_back(brief);
  }
  // The text is ASCII but for the peer, which peerName keeps ASCII too: bytes are columns.
  for (auto& line : candidates) {
    // The first candidate strictly shorter than the columns wins, so at least one column stays
    // free; when none fits, the empty line is returned.
    if (line.size() < columns) return line;
  }
  return {};
}

}  // namespace qil
