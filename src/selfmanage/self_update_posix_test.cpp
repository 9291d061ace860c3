/*
 * POSIX-only checks of swapExecutable: a stale, non-executable ".new" must not pass its mode on to
 * the new build, and an unwritable folder must end with a message naming the ".new" path while the
 * old executable keeps its bytes.
 */
#include "selfmanage/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/die.h"
#include "platform/files.h"
#include "testing/files.h"

namespace qil {
namespace {

using testkit::TempDir;

TEST(SwapExecutable, NewBuildIsExecutable) {
  TempDir dir;
  std::string exe = dir / "qil";
  ASSERT_EQ(files::writeFile(exe, "previous", 0755), std::nullopt);
  // Left by an earlier failure, not executable.
  ASSERT_EQ(files::writeFile(exe + ".new", "stale new file", 0600), std::nullopt);
  swapExecutable(exe, "next");
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // All three execute bits must be set, not only the owner's.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
}

TEST(SwapExecutable, UnwritableFolderNamesTheNewFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  setFatalHandler(&throwingFatalHandler);
  TempDir dir;
  std::string exe = dir / "qil";
  ASSERT_EQ(files::writeFile(exe, "previous", 0755), std::nullopt);
  // Mode 0500 removes write permission, so creating ".new" fails; it is restored below so the
  // temporary folder can be removed.
  chmod(dir.path.c_str(), 0500);
  std::string msg;
  try {
    swapExecutable(exe, "next");
  } catch (const FatalExit& e) {
    msg = e.message;
  }
  chmod(dir.path.c_str(), 0700);
  setFatalHandler(nullptr);
  EXPECT_EQ(msg.rfind("cannot write " + exe + ".new: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(" (try running from a folder you can write to)"), std::string::npos) << msg;
  // The failure comes before any rename, so the executable still holds "previous".
  EXPECT_EQ(*files::readFile(exe), "previous");
}

}  // namespace
}  // namespace qil
