/*
 * Tests the POSIX file helpers in a temporary folder. It checks that createNewFile refuses names
 * already taken without following links, and that readRegularFile refuses anything but a regular
 * file. It also checks that FileLock refuses a planted link.
 */
#include "platform/files.h"

#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/files.h"

namespace qil::files {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

TEST(CreateNewFile, WritesAFileThatWasNotThere) {
  TempDir t;
  ASSERT_FALSE(createNewFile(t / "qil.new", "build", 0755));
  EXPECT_EQ(readFile(t / "qil.new"), "build");
  struct stat st {};
  ASSERT_EQ(::stat((t / "qil.new").c_str(), &st), 0);
  // Only the owner's execute bit is checked, since the umask may clear others.
  EXPECT_EQ(st.st_mode & 0100, 0100u);
}

TEST(CreateNewFile, RefusesANameAlreadyTakenAndNeverFollowsALink) {
  TempDir t;
  writeFile(t / "victim", "keep");
  fs::create_symlink(t / "victim", t / "qil.new");
  fs::create_symlink(t / "missing", t / "dangling.new");
  writeFile(t / "old.new", "left over");
  // A link to an existing file, a dangling link and a plain file must all fail with the "File
  // exists" reason.
  for (const char* name : {"qil.new", "dangling.new", "old.new"}) {
    auto e = createNewFile(t / name, "build", 0755);
    ASSERT_TRUE(e) << name;
    EXPECT_NE(e->message.find("File exists"), std::string::npos) << e->message;
  }
  EXPECT_EQ(readFile(t / "victim"), "keep");
  // Nothing may have been created at the dangling link's target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "missing")));
  EXPECT_EQ(readFile(t / "old.new"), "left over");
}

TEST(ReadRegularFile, RefusesWhatIsNoFileWithoutWaiting) {
  TempDir t;
  writeFile(t / "config.json", "{}");
  fs::create_symlink(t / "config.json", t / "link.json");
  // A link to a regular file is followed and read.
  EXPECT_EQ(*readRegularFile(t / "link.json"), "{}");

  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);  // no writer: a plain open would block
  fs::create_symlink("/dev/zero", t / "zero");         // would never end
  // Each must fail promptly: the FIFO has no writer, /dev/zero never ends, and "." is a folder.
  for (const char* name : {"fifo", "zero", "."}) {
    auto r = readRegularFile(t / name);
    EXPECT_FALSE(r) << name;
  }
}

TEST(FileLock, RefusesALinkPlantedAsTheLockFile) {
  TempDir t;
  fs::create_symlink(t / "elsewhere", t / "config.json.lock");
  auto lock = FileLock::acquire(t / "config.json.lock");
  EXPECT_FALSE(lock);
  // The lock file must not have been created where the link points.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "elsewhere")));

  // A plain path still locks, so the refusal above came from the link.
  auto fine = FileLock::acquire(t / "real.lock");
  ASSERT_TRUE(fine) << fine.error().message;
}

}  // namespace
}  // namespace qil::files
