/*
 * Runs the Windows file layer against real folders and files. The covered areas are parent and
 * join rules, whole-file replacement, reading, writing, renaming and removing, nested folder
 * creation and how its errors name folders, the executable's own path and its resolved form, the
 * file lock shared by threads, and the process environment's UTF-8 values. The tests that touch
 * the disk make a TempDir of their own and check results through readFile, exists or names. Errors
 * are compared with wide::systemMessage of the expected code, because these functions report only
 * the system's reason.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/handle_win32.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/wide.h"
#include "testing/files.h"

namespace qil::files {
namespace {

namespace fs = std::filesystem;

using testkit::TempDir;

// Lists the entries directly inside the folder, so a temporary file left beside a target shows up
// as an extra name.
std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(testkit::fsPath(dir.path))) {
    // Copying the char8_t name byte by byte keeps its UTF-8 form, so it compares equal to plain
    // string literals.
    auto u8 = e.path().filename().u8string();
    out.emplace_back(u8.begin(), u8.end());
  }
  return out;
}

TEST(WindowsPaths, ParentAndJoinFollowWindowsRules) {
  struct Case {
    std::string path, parent;
  };
  // Trailing separators are stripped before the last one is looked for, so "C:\Users\me\\" gives
  // "C:\Users". A root is its own parent: "C:\" gives "C:\". A share's root runs through its
  // closing separator, so "\\host\share\f" keeps "\\host\share\".
  for (const Case& c : std::vector<Case>{{"C:\\Users\\me\\config.json", "C:\\Users\\me"},
                                         {"C:\\Users\\me\\\\", "C:\\Users"},
                                         {"C:\\config.json", "C:\\"},
                                         {"C:\\", "C:\\"},
                                         {"C:/a/b", "C:/a"},
                                         {"C:name", "C:"},
                                         {"\\\\host\\share\\dir\\f", "\\\\host\\share\\dir"},
                                         {"\\\\host\\share\\f", "\\\\host\\share\\"},
                                         {"\\top", "\\"},
                                         {"quillnest\\config.json", "quillnest"},
                                         {"config.json", "."}}) {
    EXPECT_EQ(parentDir(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(join("C:\\Users", "me"), "C:\\Users\\me");
  // join adds a backslash only when the first part does not already end in a separator, and a "/"
  // already there is kept as written.
  EXPECT_EQ(join("C:\\", "me"), "C:\\me");
  EXPECT_EQ(join("C:/x/", "me"), "C:/x/me");
  EXPECT_EQ(join("", "me"), "me");
}

TEST(WindowsFiles, ReplaceWritesWholeAndLeavesNoTemporary) {
  TempDir t;
  // A non-ASCII name reaches the system intact.
  const std::string path = t / "cr\xC3\xA8me.json";
  ASSERT_FALSE(replaceFile(path, "first", 0600));
  // The 17-byte string with a NUL in it shows the bytes are written by length, not up to the first
  // zero.
  ASSERT_FALSE(replaceFile(path, std::string("second\0with a NUL", 17), 0600));
  auto back = readFile(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, std::string("second\0with a NUL", 17));
  // Only the target is listed, so neither call left its temporary behind.
  EXPECT_EQ(names(t), std::vector<std::string>{"cr\xC3\xA8me.json"});

  // A failure leaves nothing behind; its text is the system's reason, the caller names the file.
  auto err = replaceFile(t / "missing\\x.json", "x", 0600);
  ASSERT_TRUE(err);
  // The folder "missing" does not exist, so creating the temporary fails with ERROR_PATH_NOT_FOUND
  // rather than ERROR_FILE_EXISTS, and the retry loop stops at once.
  EXPECT_EQ(err->message, wide::systemMessage(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(names(t).size(), 1u);
}

TEST(WindowsFiles, ReadsWritesRenamesAndRemoves) {
  TempDir t;
  auto missing = readFile(t / "none.txt");
  ASSERT_FALSE(missing);
  // A missing name fails at CreateFileW with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(missing.error().message, wide::systemMessage(ERROR_FILE_NOT_FOUND));
  auto folder = readFile(t.path);
  ASSERT_FALSE(folder);
  // The attribute check comes before CreateFileW, so a folder gets this fixed text instead of a
  // system message.
  EXPECT_EQ(folder.error().message, "Is a folder");

  ASSERT_FALSE(writeFile(t / "a.txt", "line\n", 0644));
  EXPECT_EQ(readFile(t / "a.txt").value(), "line\n");  // no CR added
  ASSERT_FALSE(writeFile(t / "b.txt", "other", 0644));
  ASSERT_FALSE(renameFile(t / "a.txt", t / "b.txt"));  // over an existing file
  EXPECT_EQ(readFile(t / "b.txt").value(), "line\n");
  // A successful rename leaves no file under the old name.
  EXPECT_FALSE(exists(t / "a.txt"));
  ASSERT_FALSE(removeFile(t / "b.txt"));
  // Removing the same name a second time returns an error, which converts to true.
  EXPECT_TRUE(removeFile(t / "b.txt"));
  EXPECT_TRUE(renameFile(t / "b.txt", t / "c.txt"));
}

TEST(WindowsFiles, CreatesNestedFoldersAndRefusesAFileInTheWay) {
  TempDir t;
  // Both separator kinds split the path, so all three levels a, b and c are made.
  const std::string deep = t / "a\\b/c";
  ASSERT_FALSE(createDirectories(deep, 0700));
  EXPECT_TRUE(fs::is_directory(fs::u8path(deep)));
  EXPECT_FALSE(createDirectories(deep, 0700));  // already there
  ASSERT_FALSE(writeFile(t / "file", "x", 0644));
  // The folder asked for goes unnamed (the caller's message has it); one on the way is named.
  auto atFile = createDirectories(t / "file", 0700);
  ASSERT_TRUE(atFile);
  // The failing path is the one asked for, so the message has no path prefix.
  EXPECT_EQ(atFile->message, wide::systemMessage(ERROR_ALREADY_EXISTS));
  auto below = createDirectories(t / "file\\below", 0700);
  ASSERT_TRUE(below);
  // The failure happens at the parent t/"file", a file and not the path asked for, so its path
  // comes before the system text.
  EXPECT_EQ(below->message, t / "file" + ": " + wide::systemMessage(ERROR_ALREADY_EXISTS));
}

TEST(WindowsFiles, ExecutableAndResolvedPaths) {
  auto self = executablePath();
  ASSERT_TRUE(self) << self.error().message;
  EXPECT_TRUE(exists(*self));
  EXPECT_EQ(self->substr(self->size() - 4), ".exe");
  // The system's own form of an existing path, without the long-path prefix.
  std::string resolved = resolveSymlinks(*self);
  // rfind with position 0 returns 0 only when the string starts with the prefix, so this checks
  // that "\\?\" was stripped.
  EXPECT_NE(resolved.rfind("\\\\?\\", 0), 0u) << resolved;
  EXPECT_TRUE(exists(resolved));
  // A path that cannot be opened comes back unchanged.
  EXPECT_EQ(resolveSymlinks("Q:\\no\\such\\file"), "Q:\\no\\such\\file");
}

TEST(WindowsFiles, LockExcludesOtherHolders) {
  TempDir t;
  const std::string path = t / "config.json.lock";
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        // Each lock is released when `lock` goes out of scope at the end of the iteration.
        auto lock = FileLock::acquire(path);
        if (!lock) return;
        int now = ++inside;
        most = std::max(most.load(), now);
        // Holding the lock for a millisecond gives the other threads time to wait on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  // A maximum of 1 means that no two threads ever held the lock at the same time.
  EXPECT_EQ(most.load(), 1);
  // acquire opens with OPEN_ALWAYS, so the lock file is created and stays after the last release.
  EXPECT_TRUE(exists(path));
}

TEST(WindowsEnvironment, ValuesArriveAsUtf8AndNamesIgnoreCase) {
  ::SetEnvironmentVariableW(L"QIL_TEST_VALUE", L"caf\u00e9 \u2603");
  auto env = makeProcessEnvironment();
  // The value set after the environment object was made is still seen, with é and the snowman as
  // UTF-8 bytes.
  EXPECT_EQ(env->get("QIL_TEST_VALUE"), "caf\xC3\xA9 \xE2\x98\x83");
  // The name is looked up without regard to case.
  EXPECT_EQ(env->get("qil_test_value"), "caf\xC3\xA9 \xE2\x98\x83");
  std::wstring longValue(5000, L'x');
  ::SetEnvironmentVariableW(L"QIL_TEST_VALUE", longValue.c_str());
  EXPECT_EQ(env->get("QIL_TEST_VALUE"), std::string(5000, 'x'));
  ::SetEnvironmentVariableW(L"QIL_TEST_VALUE", nullptr);
  // A variable that has been removed reads as an empty string.
  EXPECT_EQ(env->get("QIL_TEST_VALUE"), "");
}

}  // namespace
}  // namespace qil::files
