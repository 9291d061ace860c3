/*
 * Tests holdStandardStreams inside death-test children. A closed standard descriptor must end up
 * on the null device, and a later open must get a number above 2. A descriptor that is already
 * open must keep what it was.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace qil {
namespace {

// Matches the device number against /dev/null's, so another character device such as /dev/zero
// does not count.
bool isNullDevice(int fd) {
  struct stat got {
  }, null{};
  return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(got.st_mode) &&
         got.st_rdev == null.st_rdev;
}

// Each case runs in a child, since it closes the test's own standard streams.
TEST(HoldStandardStreams, ClosedStreamsGetTheNullDeviceAndLaterFilesDoNotTakeTheirPlace) {
  // Covers each single stream, a gap with 1 left open, and all three closed.
  for (const auto& closed : {std::vector<int>{0}, {1}, {2}, {0, 2}, {0, 1, 2}}) {
    EXPECT_EXIT(
        {
          for (int fd : closed)
            ::close(fd);
          holdStandardStreams();
          bool ok = true;
          for (int fd : closed)
            ok = ok && isNullDevice(fd);
          const int later = ::open("/dev/zero", O_RDONLY);
          ::_exit(ok && later > 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "closed: " << ::testing::PrintToString(closed);
  }
}

// Standard input is made a pipe's read end first and must still be a FIFO afterwards.
TEST(HoldStandardStreams, OpenStreamsAreLeftAsTheyAre) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[0], 0) != 0) ::_exit(2);
        holdStandardStreams();
        struct stat st {};
        ::_exit(::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qil
