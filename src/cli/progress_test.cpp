#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qil {
namespace {

using std::chrono::milliseconds;
using Direction = TransferProgress::Direction;
constexpr std::uint64_t kMiB = 1 << 20;

// A console whose standard error is a terminal, and a clock the test moves.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() { console_.setErrIsTerminal(true); }

  TransferProgress::Now clock() {
    return [this] { return std::chrono::steady_clock::time_point(now_); };
  }

  StringConsole console_;
  std::chrono::steady_clock::duration now_{};
};

TEST_F(ProgressTest, PipesAndSmallTransfersGetNothing) {
  StringConsole piped;
  {
    TransferProgress p(piped, Direction::Upload, clock());
    EXPECT_FALSE(p.callback()) << "no callback, so the transfer skips progress entirely";
    p.update(50 * kMiB, 100 * kMiB);
  }
  EXPECT_EQ(piped.errText(), "");

  {
    TransferProgress p(console_, Direction::Download, clock());
    auto cb = p.callback();
    ASSERT_TRUE(cb);
    cb(0, 0, 1000, kMiB);
    now_ += milliseconds(500);
    cb(0, 0, kMiB, kMiB);  // exactly 1 MiB is not over it
  }
  EXPECT_EQ(console_.errText(), "");
}

TEST_F(ProgressTest, DrawsOneLineAtMostTenTimesASecondAndErasesIt) {
  {
    TransferProgress p(console_, Direction::Upload, clock());
    auto cb = p.callback();
    now_ += milliseconds(99);
    cb(kMiB, 4 * kMiB, 0, 0);
    EXPECT_EQ(console_.errText(), "") << "a transfer done within 0.1 s shows nothing";
    now_ += milliseconds(901);
    cb(2 * kMiB, 4 * kMiB, 0, 0);
    EXPECT_EQ(console_.errText(), "\rUploading 2.0 MiB / 4.0 MiB (50%), 2.0 MiB/s");
    now_ += milliseconds(99);
    cb(3 * kMiB, 4 * kMiB, 0, 0);
    EXPECT_EQ(console_.errText().size(), 45u) << "throttled";
    now_ += milliseconds(1);
    cb(3 * kMiB, 4 * kMiB, 5, 10);  // the answer's counts are not this display's
    EXPECT_EQ(console_.errText().substr(45), "\rUploading 3.0 MiB / 4.0 MiB (75%), 2.7 MiB/s");
  }
  // The erasing blanks cover the widest line, and the cursor ends at the start of the line.
  EXPECT_EQ(console_.errText().substr(90), "\r" + std::string(44, ' ') + "\r");
}

TEST_F(ProgressTest, AShorterLineIsPaddedOverTheLongerOne) {
  TransferProgress p(console_, Direction::Download, clock());
  now_ += milliseconds(1000);
  p.update(10 * kMiB, 100 * kMiB);
  const std::string longer = "Downloading 10.0 MiB / 100.0 MiB (10%), 10.0 MiB/s";
  EXPECT_EQ(console_.errText(), "\r" + longer);
  now_ += milliseconds(1000);
  p.update(3 * kMiB / 2, 0);  // unknown total: no "/" part
  const std::string shorter = "Downloading 1.5 MiB, 768.0 KiB/s";
  const std::string padded = "\r" + shorter + std::string(longer.size() - shorter.size(), ' ');
  EXPECT_EQ(console_.errText(), "\r" + longer + padded);
  p.finish();
  const std::string erased = "\r" + std::string(shorter.size(), ' ') + "\r";
  EXPECT_EQ(console_.errText(), "\r" + longer + padded + erased);
  p.finish();  // nothing showing: nothing more
  EXPECT_EQ(console_.errText(), "\r" + longer + padded + erased);
}

TEST(TransferProgressText, LinesAndSizes) {
  struct Case {
    Direction direction;
    std::uint64_t done, total;
    milliseconds elapsed;
    const char* line;
  } cases[] = {
      {Direction::Upload, 3 * kMiB / 2, 3 * kMiB, milliseconds(1000),
       "Uploading 1.5 MiB / 3.0 MiB (50%), 1.5 MiB/s"},
      {Direction::Download, 2 * kMiB, 0, milliseconds(0), "Downloading 2.0 MiB"},
      {Direction::Upload, 2 * kMiB, 8 * kMiB, milliseconds(499),
       "Uploading 2.0 MiB / 8.0 MiB (25%)"},
      {Direction::Upload, 2 * kMiB, 8 * kMiB, milliseconds(500),
       "Uploading 2.0 MiB / 8.0 MiB (25%), 4.0 MiB/s"},
      {Direction::Download, 5 * kMiB, 4 * kMiB, milliseconds(2000),
       "Downloading 5.0 MiB / 4.0 MiB (100%), 2.5 MiB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransferProgress::render(c.direction, c.done, c.total, c.elapsed), c.line);
  }

  struct Size {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},
               {kMiB - 1, "1024.0 KiB"},
               {kMiB, "1.0 MiB"},
               {5ull << 30, "5.0 GiB"},
               {3ull << 50, "3072.0 TiB"}};
  for (const auto& s : sizes) {
    EXPECT_EQ(TransferProgress::formatBytes(s.bytes), s.text) << s.bytes;
  }
}

}  // namespace
}  // namespace qil
