/*
 * Tests TransferProgress through a StringConsole whose standard error is marked as a terminal, and
 * a clock the test moves by hand, so every draw and every throttled skip is checked against the
 * exact bytes of errText. The fixture tests drive the display through callback(), passing four
 * counts: the first pair is the upload side's and the second pair the download side's, as these
 * tests use them. The TransferProgressText tests call the static render and format helpers
 * directly with fixed snapshots. A drawn line is a carriage return, the text, then the erase
 * sequence; erasing is a carriage return and that sequence alone.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qil {
namespace {

using std::chrono::milliseconds;
using Direction = TransferProgress::Direction;
constexpr std::uint64_t kMiB = 1 << 20;
// The erase-to-end-of-line control sequence that follows every drawn line, so a shorter line
// leaves no tail of the longer one before it.
const std::string kErase = "\x1b[K";

// A console whose standard error is a terminal, and a clock the test moves.
class ProgressTest : public ::testing::Test {
 protected:
  // Only a terminal gets a display; a StringConsole left at its default stands for a pipe.
  ProgressTest() { console_.setErrIsTerminal(true); }

  TransferProgress::Now clock() {
    // The clock reads now_ at each call, so a test advances time by adding to now_ between
    // callbacks.
    return [this] { return std::chrono::steady_clock::time_point(now_); };
  }

  StringConsole console_;
  // Starts at the clock's epoch; the display only compares later readings with the first, so the
  // absolute value does not matter.
  std::chrono::steady_clock::duration now_{};
};

TEST_F(ProgressTest, PipesAndSmallTransfersGetNothing) {
  // Never told its standard error is a terminal, so this console stands for output to a pipe.
  StringConsole piped;
  {
    TransferProgress p(piped, Direction::Upload, clock());
    EXPECT_FALSE(p.callback()) << "no callback, so the transfer skips progress entirely";
    // A direct update on a disabled display also writes nothing, even halfway through 100 MiB.
    p.update(50 * kMiB, 100 * kMiB);
  }
  EXPECT_EQ(piped.errText(), "");

  {
    TransferProgress p(console_, Direction::Download, clock());
    auto cb = p.callback();
    ASSERT_TRUE(cb);
    // A total of exactly kMiB is not over kThreshold, so nothing is drawn even after half a second
    // has passed.
    cb(0, 0, 1000, kMiB);
    now_ += milliseconds(500);
    cb(0, 0, kMiB, kMiB);  // exactly 1 MiB is not over it
  }
  EXPECT_EQ(console_.errText(), "");
}

TEST_F(ProgressTest, DrawsOneLineAtMostTenTimesASecondWithinTheWidthAndErasesIt) {
  // At 40 columns there is room for the byte counts and percentage, but not for the rate or the
  // time left.
  console_.setErrColumns(40);
  {
    TransferProgress p(console_, Direction::Download, clock());
    auto cb = p.callback();
    // 99 ms is just short of the 100 ms that must pass before the first draw.
    now_ += milliseconds(99);
    cb(0, 0, kMiB * 2, 8 * kMiB);
    EXPECT_EQ(console_.errText(), "") << "a transfer done within 0.1 s shows nothing";
    now_ += milliseconds(901);
    cb(0, 0, 2 * kMiB, 8 * kMiB);
    const std::string first = "\rDownloading 2.0 MiB / 8.0 MiB (25%)" + kErase;
    EXPECT_EQ(console_.errText(), first);
    now_ += milliseconds(99);
    cb(0, 0, 3 * kMiB, 8 * kMiB);
    EXPECT_EQ(console_.errText(), first) << "throttled";
    now_ += milliseconds(1);
    // 100 ms after the last draw, drawing is allowed again. The first two counts belong to the
    // upload side, so a download display ignores them. 3 of 8 MiB is 37.5%, shown as 37%.
    cb(5, 10, 3 * kMiB, 8 * kMiB);  // the request's counts are not this display's
    const std::string second = "\rDownloading 3.0 MiB / 8.0 MiB (37%)" + kErase;
    EXPECT_EQ(console_.errText(), first + second);
    // The last byte is drawn at once, throttle or not: the line never ends on a stale count.
    now_ += milliseconds(1);
    // Only 1 ms after the previous draw, yet drawn, because done has reached the total.
    cb(0, 0, 8 * kMiB, 8 * kMiB);
    const std::string end = "\rDownloading 8.0 MiB / 8.0 MiB (100%)" + kErase;
    EXPECT_EQ(console_.errText(), first + second + end);
  }
  // Leaving the scope ran the destructor, which erased the line, so the output ends with a bare
  // carriage return and the erase sequence.
  EXPECT_EQ(console_.errText().substr(console_.errText().size() - 4), "\r" + kErase);

  // A fresh console, so the check below sees only what finish writes.
  console_ = StringConsole();
  console_.setErrIsTerminal(true);
  TransferProgress p(console_, Direction::Download, clock());
  p.finish();  // nothing showing: nothing to erase
  EXPECT_EQ(console_.errText(), "");
}

TEST_F(ProgressTest, AnUploadCountsTheUsersBytesThenWaitsForTheAnswer) {
  console_.setErrColumns(200);
  TransferProgress p(console_, Direction::Upload, clock());
  // 4 MiB of input became a 12 MiB form body.
  p.setUpload(4 * kMiB, "paste.example.org");
  auto cb = p.callback();
  now_ += milliseconds(1000);
  // At 1.0 s, 2 MiB of the user's bytes gives 2.0 MiB/s, and the 2 MiB left at that rate gives 1s
  // left.
  cb(6 * kMiB, 12 * kMiB, 0, 0);
  const std::string half = "\rUploading 2.0 MiB / 4.0 MiB (50%), 2.0 MiB/s, 1s left" + kErase;
  EXPECT_EQ(console_.errText(), half);
  now_ += milliseconds(100);
  // One body byte short maps to just under 4 MiB, which rounds down to 3.9 MiB and 99%. The rate
  // is that amount over 1.1 s, about 3.6 MiB/s, and the sub-second remainder still shows as 1s.
  cb(12 * kMiB - 1, 12 * kMiB, 0, 0);
  const std::string almost = "\rUploading 3.9 MiB / 4.0 MiB (99%), 3.6 MiB/s, 1s left" + kErase;
  EXPECT_EQ(console_.errText(), half + almost) << "short of the whole until the last byte";
  now_ += milliseconds(1);
  // The whole body sent switches to the waiting line, which names the peer given to setUpload; it
  // is drawn only 1 ms after the last line.
  cb(12 * kMiB, 12 * kMiB, 0, 0);
  const std::string waiting = "\rUploaded 4.0 MiB, waiting for paste.example.org..." + kErase;
  EXPECT_EQ(console_.errText(), half + almost + waiting);
  now_ += milliseconds(2000);
  // Two seconds later the same counts draw nothing, because the waiting line is not redrawn.
  cb(12 * kMiB, 12 * kMiB, 0, 0);
  EXPECT_EQ(console_.errText(), half + almost + waiting) << "no falling rate while waiting";
  p.finish();
  EXPECT_EQ(console_.errText(), half + almost + waiting + "\r" + kErase);
}

TEST(TransferProgressText, LinesFitTheWidth) {
  using Snapshot = TransferProgress::Snapshot;
  // 10 of 40 MiB in 2.5 s is 4.0 MiB/s. The 30 MiB left take 7.5 s at that rate, shown as 8s, so
  // the time left rounds up.
  const Snapshot quarter{Direction::Download, 10 * kMiB, 40 * kMiB, false, milliseconds(2500)};
  const Snapshot noTotal{Direction::Download, 10 * kMiB, 0, false, milliseconds(2500)};
  const Snapshot waiting{Direction::Upload, 40 * kMiB, 40 * kMiB, true, milliseconds(9000)};
  const Snapshot end{Direction::Download, 40 * kMiB, 40 * kMiB, false, milliseconds(10000)};
  const Snapshot almost{Direction::Download, 40 * kMiB - 1, 40 * kMiB, false, milliseconds(10000)};
  // 499 ms is inside the first half second, when no rate or time left is shown.
  const Snapshot early{Direction::Upload, 2 * kMiB, 8 * kMiB, false, milliseconds(499)};
  struct Case {
    const Snapshot& moment;
    std::size_t columns;
    const char* line;
  } cases[] = {
      {quarter, 200, "Downloading 10.0 MiB / 40.0 MiB (25%), 4.0 MiB/s, 8s left"},
      {quarter, 80, "Downloading 10.0 MiB / 40.0 MiB (25%), 4.0 MiB/s, 8s left"},
      {quarter, 57, "Downloading 10.0 MiB / 40.0 MiB (25%), 4.0 MiB/s"},
      {quarter, 40, "Downloading 10.0 MiB / 40.0 MiB (25%)"},
      {quarter, 20, "Downloading 25%"},
      {quarter, 4, "25%"},
      {noTotal, 200, "Downloading 10.0 MiB, 4.0 MiB/s"},
      {noTotal, 40, "Downloading 10.0 MiB, 4.0 MiB/s"},
      {noTotal, 20, "10.0 MiB"},
      {waiting, 200, "Uploaded 40.0 MiB, waiting for quillnest..."},
      {waiting, 80, "Uploaded 40.0 MiB, waiting for quillnest..."},
      {waiting, 40, "Waiting for quillnest..."},
      {waiting, 20, "Waiting..."},
      {waiting, 10, ""},
      {end, 80, "Downloading 40.0 MiB / 40.0 MiB (100%), 4.0 MiB/s"},
      {end, 40, "Downloading 40.0 MiB / 40.0 MiB (100%)"},
      {end, 20, "Downloading 100%"},
      {almost, 80, "Downloading 39.9 MiB / 40.0 MiB (99%), 3.9 MiB/s, 1s left"},
      {early, 80, "Uploading 2.0 MiB / 8.0 MiB (25%)"},
  };
  // Parts are dropped as the width shrinks: first the time left, then the rate, then the byte
  // counts, then the direction word. The full quarter line is 57 characters, so at 57 columns it
  // loses the time left. The waiting line shortens to "Waiting for quillnest...", then
  // "Waiting...", then nothing.
  for (const auto& c : cases) {
    const std::string line = TransferProgress::render(c.moment, "quillnest", c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    // Strictly less, because a line as wide as the terminal would put the cursor in its last
    // column.
    EXPECT_LT(line.size(), c.columns) << "the last column stays free";
  }
}

TEST(TransferProgressText, SizesDurationsAndPeers) {
  struct Size {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},
               {kMiB - 1, "1023.9 KiB"},
               {kMiB, "1.0 MiB"},
               {5ull << 30, "5.0 GiB"},
               {3ull << 50, "3072.0 TiB"}};
  // kMiB - 1 shows as 1023.9 KiB rather than 1024.0 because sizes round down; TiB is the largest
  // unit, so 3 << 50 bytes is 3072.0 TiB.
  for (const auto& s : sizes) {
    EXPECT_EQ(TransferProgress::formatBytes(s.bytes), s.text) << s.bytes;
  }

  // 185 s is 3 minutes and 5 seconds, with the seconds padded to two digits. 7620 s is 2 hours and
  // 7 minutes, with the seconds left out.
  EXPECT_EQ(TransferProgress::formatDuration(std::chrono::seconds(45)), "45s");
  EXPECT_EQ(TransferProgress::formatDuration(std::chrono::seconds(185)), "3m05s");
  EXPECT_EQ(TransferProgress::formatDuration(std::chrono::seconds(7620)), "2h07m");

  struct Peer {
    const char* url;
    const char* name;
  } peers[] = {
      {"https://quillnest.com", "quillnest"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"https://user:pw@paste.example.org/base/", "paste.example.org"},
      {"http://[::1]:9000", "[::1]"},
      {"http://bad\x1b[2Jhost", "the server"},
  };
  // Credentials, port and path are dropped and an IPv6 host keeps its brackets. A host holding a
  // control character becomes "the server", so nothing from the URL reaches the terminal.
  for (const auto& p : peers) {
    EXPECT_EQ(TransferProgress::peerName(p.url), p.name) << p.url;
  }
}

}  // namespace
}  // namespace qil
