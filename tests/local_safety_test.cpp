// Odd or hostile local input through the binary: names planted by another user in a shared
// folder, configuration files that are no files, input without an end, a secret typed at a
// terminal, and clipboard programs that hold on to the caller's descriptors or never end.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "paste_helpers.h"

namespace qiltest {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr const char* kKey = "K1";
// Owner of what "another user" plants; no account needs to exist for it.
constexpr uid_t kOtherUser = 54321;

std::string sysctl(const std::string& name) {
  std::ifstream in("/proc/sys/fs/" + name);
  std::string v;
  in >> v;
  return v;
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class LocalSafety : public ::testing::Test {
 protected:
  LocalSafety() : sv({"--test-hooks", "--api-key", kKey}) {
    sb.env["QUILLNEST_URL"] = sv.baseUrl();
  }
  void SetUp() override {
    if (underWine()) GTEST_SKIP() << "Unix descriptors, links and modes; wine_test.cpp has Windows";
  }

  void scriptRaw(const std::string& body) {
    sv.script({{"method", "GET"}, {"path", "/raw/AbC123"}, {"status", 200}, {"body", body}});
  }

  // A folder every user may write to, where only the owner of a name may remove it (like /tmp).
  std::string stickyFolder() {
    std::string dir = sb.root + "/shared";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 01777);
    return dir;
  }

  DevServer sv;
  Sandbox sb;
};

TEST_F(LocalSafety, OutputLinkIsWrittenInPlaceNotResolvedAndReplaced) {
  // qil writes through a link the ordinary way; it never reads the link to rename a file of its
  // own over what it names (which would put a new file in the target's folder).
  fs::create_directories(sb.root + "/dotfiles");
  writeFile(sb.root + "/dotfiles/notes.txt", "old", 0640);
  const ino_t before = inode(sb.root + "/dotfiles/notes.txt");
  fs::create_symlink(sb.root + "/dotfiles/notes.txt", sb.work + "/out.txt");
  scriptRaw("new content");
  auto r = sb.run({"get", "AbC123", "-o", "out.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(sb.work + "/out.txt"));
  EXPECT_EQ(readFile(sb.root + "/dotfiles/notes.txt"), "new content");
  EXPECT_EQ(inode(sb.root + "/dotfiles/notes.txt"), before);
  EXPECT_EQ(fileMode(sb.root + "/dotfiles/notes.txt"), 0640u);
  EXPECT_EQ(folderEntries(sb.root + "/dotfiles"), (std::set<std::string>{"notes.txt"}));
}

TEST_F(LocalSafety, LinkPlantedInAStickyFolderIsRefusedByTheKernel) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
  if (sysctl("protected_symlinks") != "1") {
    GTEST_SKIP() << "fs.protected_symlinks is " << sysctl("protected_symlinks")
                 << " here: the kernel follows links in sticky folders for everyone";
  }
  const std::string dir = stickyFolder();
  writeFile(sb.home + "/.bashrc", "keep me");
  fs::create_symlink(sb.home + "/.bashrc", dir + "/out.txt");
  ASSERT_EQ(::lchown((dir + "/out.txt").c_str(), kOtherUser, kOtherUser), 0);
  scriptRaw("the paste");
  auto r = sb.run({"get", "AbC123", "-o", dir + "/out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: cannot write " + dir + "/out.txt: ", 0), 0u) << r.err;
  EXPECT_EQ(readFile(sb.home + "/.bashrc"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir + "/out.txt"));
}

TEST_F(LocalSafety, FifoPlantedInAStickyFolderIsRefusedByTheKernel) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a FIFO as another user needs root";
  if (sysctl("protected_fifos") != "1" && sysctl("protected_fifos") != "2") {
    GTEST_SKIP() << "fs.protected_fifos is " << sysctl("protected_fifos")
                 << " here: the kernel lets anyone open FIFOs in sticky folders";
  }
  const std::string dir = stickyFolder();
  const std::string fifo = dir + "/out.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), kOtherUser, kOtherUser), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the planter listens
  ASSERT_GE(reader, 0);
  scriptRaw("the paste");
  auto r = sb.run({"get", "AbC123", "-o", fifo}, Stdin::null(), std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: cannot write " + fifo + ": ", 0), 0u) << r.err;
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing reached the planter
  ::close(reader);
}

TEST_F(LocalSafety, LinkPlantedAsTheLockFileIsNotFollowed) {
  const std::string dir = sb.configHome + "/quillnest";
  fs::create_directories(dir);
  fs::create_symlink(sb.root + "/elsewhere", dir + "/config.json.lock");
  auto r = sb.run({"login", kKey});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: cannot save the key: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(sb.root + "/elsewhere")));
  EXPECT_FALSE(fileExists(sb.configFile()));
}

TEST_F(LocalSafety, ConfigurationKeptAsALinkIsSavedThroughIt) {
  fs::create_directories(sb.root + "/dotfiles");
  writeFile(sb.root + "/dotfiles/qil.json", R"({"server":")" + sv.baseUrl() + R"("})", 0640);
  fs::create_directories(sb.configHome + "/quillnest");
  fs::create_symlink("../../dotfiles/qil.json", sb.configFile());
  sb.env.erase("QUILLNEST_URL");  // the address comes from the linked file
  auto r = sb.run({"login", kKey});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(sb.configFile()));
  EXPECT_EQ(readFile(sb.root + "/dotfiles/qil.json"),
            "{\n  \"api_key\": \"K1\",\n  \"server\": \"" + sv.baseUrl() + "\"\n}");
  EXPECT_EQ(fileMode(sb.root + "/dotfiles/qil.json"), 0640u);
  EXPECT_EQ(folderEntries(sb.root + "/dotfiles"), (std::set<std::string>{"qil.json"}));
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

TEST_F(LocalSafety, ConfigurationThatIsNoFileReadsAsEmpty) {
  fs::create_directories(sb.configHome + "/quillnest");
  // A FIFO with no writer would block the start; a device would never end.
  ASSERT_EQ(::mkfifo(sb.configFile().c_str(), 0600), 0);
  auto r = sb.run({"version"}, Stdin::null(), std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "qil " + kVersion + "\n");

  fs::remove(sb.configFile());
  fs::create_symlink("/dev/zero", sb.configFile());
  r = sb.run({"version"}, Stdin::null(), std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "qil " + kVersion + "\n");
  r = sb.run({"list"}, Stdin::null(), std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: you are not logged in", 0), 0u) << r.err;
}

TEST_F(LocalSafety, InputWithoutAnEndStopsWithAMessage) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers keep memory rules of their own";
  // 512 MiB of address space: far more than a run needs, far less than /dev/zero offers.
  auto r = sb.runProgram({"/usr/bin/prlimit", "--as=536870912", qilBinary(), "/dev/zero"},
                         Stdin::null(), std::chrono::seconds(60));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: cannot read /dev/zero: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;

  // A pipe named as the file still works as any other input.
  r = sb.runProgram(
      {"/bin/sh", "-c", "printf 'built\\n' | \"$0\" /dev/stdin --no-copy", qilBinary()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(str(sv.requests().back().at("form").at("content")), "built\n");
}

// The terminal side of a pseudo-terminal that qil gets as its three standard streams.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
      slave_ = ::ptsname(master_);
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return !slave_.empty(); }
  const std::string& slave() const { return slave_; }

  // Reads what the terminal shows until `want` appears, the other side closes, or 20 s pass.
  std::string readUntil(const std::string& want) {
    auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (shown_.find(want) == std::string::npos && steady_clock::now() < deadline) {
      struct pollfd p {
        master_, POLLIN, 0
      };
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;  // EIO: no process has the terminal open any more
      shown_.append(buf, static_cast<std::size_t>(n));
    }
    return shown_;
  }
  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

 private:
  int master_ = -1;
  std::string slave_;
  std::string shown_;
};

TEST_F(LocalSafety, KeyTypedAtTheLoginPromptIsNotShown) {
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  // qil runs in a session of its own with the terminal as its controlling one and as its three
  // standard streams.
  const std::string script = "exec \"$0\" login < \"$1\" > \"$1\" 2>&1";
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : sb.env)
    envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string bin = qilBinary();
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), bin.c_str(), tty.slave().c_str(), nullptr};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    if (::chdir(sb.work.c_str()) != 0) ::_exit(126);
    ::execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  tty.readUntil("API key: ");
  tty.type(std::string(kKey) + "\n");
  const std::string shown = tty.readUntil("Key saved to");
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << shown;
  EXPECT_NE(shown.find("API key: \r\nLogged in."), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kKey), std::string::npos) << shown;
  EXPECT_NE(readFile(sb.configFile()).find("\"api_key\": \"K1\""), std::string::npos);
}

TEST_F(LocalSafety, KeyFromAPipeIsReadAsBefore) {
  auto r = sb.run({"login"}, Stdin::pipe(std::string(kKey) + "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("API key: Logged in."), r.err.find("API key: ")) << r.err;
}

// An X server of its own on a free display, stopped on destruction; empty display when Xvfb is
// not installed or does not start.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(p[1], 3);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
              "320x200x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    std::string number;
    char c;
    struct pollfd pf {
      p[0], POLLIN, 0
    };
    while (::poll(&pf, 1, 20000) > 0 && ::read(p[0], &c, 1) == 1 && c != '\n')
      number.push_back(c);
    ::close(p[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string display;

 private:
  pid_t pid_ = -1;
};

TEST_F(LocalSafety, ClipboardProgramGetsNoDescriptorOfTheCaller) {
  VirtualDisplay x;
  if (!x.display.empty() && ::access("/usr/bin/xclip", X_OK) == 0) {
    // The real xclip stays behind to serve the selection until another program takes it.
    fs::create_symlink("/usr/bin/xclip", sb.bin + "/xclip");
    sb.env["DISPLAY"] = x.display;
  } else {
    // Stands in for it: takes the text, leaves a process behind with every descriptor it got.
    sb.writeStub("xclip",
                 "cat > /dev/null\nsleep 60 &\necho $! > \"$(dirname \"$0\")/left.pid\"\n");
    sb.env["DISPLAY"] = ":0";
  }
  writeFile(sb.work + "/notes.txt", "hello");
  // `| /bin/cat` ends only when every holder of the pipe on descriptor 3 has let go of it.
  auto r = sb.runProgram({"/bin/sh", "-c", "\"$0\" notes.txt 3>&1 | /bin/cat", qilBinary()},
                         Stdin::null(), std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "(link copied to the clipboard)\n");
  EXPECT_EQ(r.out.rfind(sv.baseUrl() + "/", 0), 0u) << r.out;
  if (fileExists(sb.bin + "/left.pid"))
    ::kill(std::atoi(readFile(sb.bin + "/left.pid").c_str()), SIGKILL);
}

TEST_F(LocalSafety, ClipboardProgramThatNeverEndsIsLeftAfterFiveSeconds) {
  sb.writeStub("xclip",
               "echo $$ > \"$(dirname \"$0\")/left.pid\"\ncat > /dev/null\nexec sleep 120\n");
  sb.env["DISPLAY"] = ":0";
  writeFile(sb.work + "/notes.txt", "hello");
  const auto start = steady_clock::now();
  auto r = sb.run({"notes.txt"}, Stdin::null(), std::chrono::seconds(60));
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no confirmation
  EXPECT_EQ(r.out.rfind(sv.baseUrl() + "/", 0), 0u) << r.out;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(30));
  // Still running: qil did not kill it.
  const std::string pid = readFile(sb.bin + "/left.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(::kill(std::atoi(pid.c_str()), 0), 0);
  ::kill(std::atoi(pid.c_str()), SIGKILL);
}

}  // namespace
}  // namespace qiltest
