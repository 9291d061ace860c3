/*
 * Tests the POSIX desktop hooks against stub shell scripts. Stubs makes a temporary folder whose
 * bin subfolder is the whole PATH, so only the programs a test writes can be found. Clipboard
 * stubs log their name and keep their arguments and input; browser stubs record their call and
 * then wait for a release file. Tests read these records back to see which programs ran, in what
 * order and with what data. StdinSwap replaces descriptor 0 to check stdinIsPipe.
 */
#include "desktop/desktop.h"

#include <filesystem>
#include <map>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/files.h"

namespace qil {
namespace {

using files::exists;
using namespace testkit;

#if defined(__APPLE__)
constexpr bool kMacOS = true;
#else
constexpr bool kMacOS = false;
#endif

// A folder of stub programs that is the whole PATH. Each clipboard stub appends its name to a
// shared log, and keeps its arguments and its input in <name>.args and <name>.in.
class Stubs {
 public:
  Stubs() { std::filesystem::create_directories(bin()); }

  std::string bin() const { return dir_ / "bin"; }
  std::string file(const std::string& name) const { return dir_ / name; }
  // Returns empty until some stub has run, since the first append is what creates the log.
  std::string log() const { return exists(file("log")) ? readFile(file("log")) : ""; }

  void clipboard(const std::string& name, int exitCode) {
    // The script appends its name to the log, writes each argument on its own line to <name>.args,
    // copies standard input to <name>.in and exits with the given code.
    writeScript(bin() + "/" + name, "echo " + name + " >> '" + file("log") +
                                        "'\nprintf '%s\\n' \"$@\" > '" + file(name + ".args") +
                                        "'\ncat > '" + file(name + ".in") + "'\nexit " +
                                        std::to_string(exitCode) + "\n");
  }

  // A browser launcher: appends "<name> <arguments>" to the log, writes its name, argument count
  // and arguments to <name>.rec through a rename, so a reader never sees half a record, then
  // stays until the file "release" appears (at most 20 seconds) and marks that it finished.
  void browser(const std::string& name) {
    const std::string rec = file(name + ".rec");
    // The 2000 rounds of sleep 0.01 give the 20 seconds mentioned above. The .done file is written
    // only when release appeared, so a launcher that timed out leaves no mark.
    writeScript(bin() + "/" + name,
                "echo " + name + " \"$*\" >> '" + file("log") + "'\n" + "{ echo " + name +
                    "; echo $#; printf '[%s]\\n' \"$@\"; } > '" + rec + ".tmp'\nmv '" + rec +
                    ".tmp' '" + rec + "'\ni=0\nwhile [ ! -e '" + file("release") +
                    "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n" + "[ -e '" +
                    file("release") + "' ] && : > '" + file(name + ".done") + "'\n");
  }

  // emplace keeps an existing key, so a PATH given in vars wins over the stub folder.
  MapEnvironment env(std::map<std::string, std::string, std::less<>> vars = {}) const {
    vars.emplace("PATH", bin());
    return MapEnvironment(std::move(vars));
  }

 private:
  TempDir dir_;
};

// Each case sets variables and stubs with exit codes, then checks the result and the log. A
// failing or missing program falls through to the next, an empty DISPLAY counts as unset, and
// under WSL alone only clip.exe runs even when xclip exists.
TEST(CopyToClipboard, TriesTheCandidatesInOrderWhileTheirConditionHolds) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::map<std::string, int> stubs;  // program and its exit status
    bool want;
    std::string wantLog;
  };
  const std::map<std::string, std::string, std::less<>> x11 = {{"DISPLAY", ":0"}};
  const std::map<std::string, std::string, std::less<>> all = {
      {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"WSL_DISTRO_NAME", "Debian"}};
  const std::map<std::string, int> allFail = {
      {"pbcopy", 1}, {"wl-copy", 1}, {"xclip", 1}, {"xsel", 1}, {"clip.exe", 1}};
  // With every condition true and every stub failing, the log shows the whole candidate order,
  // with pbcopy leading only on macOS.
  const Case cases[] = {
      {"xclip takes it", x11, {{"xclip", 0}, {"xsel", 0}}, true, "xclip\n"},
      {"failing xclip falls through to xsel",
       x11,
       {{"xclip", 1}, {"xsel", 0}},
       true,
       "xclip\nxsel\n"},
      {"missing xclip skipped", x11, {{"xsel", 0}}, true, "xsel\n"},
      {"both fail", x11, {{"xclip", 1}, {"xsel", 2}}, false, "xclip\nxsel\n"},
      {"none on PATH", x11, {}, false, ""},
      {"no DISPLAY: X programs not tried", {}, {{"xclip", 0}, {"xsel", 0}}, false, ""},
      {"empty DISPLAY counts as unset", {{"DISPLAY", ""}}, {{"xclip", 0}}, false, ""},
      {"Wayland first", all, {{"wl-copy", 0}, {"xclip", 0}}, true, "wl-copy\n"},
      {"WSL only",
       {{"WSL_DISTRO_NAME", "Debian"}},
       {{"clip.exe", 0}, {"xclip", 0}},
       true,
       "clip.exe\n"},
      {"all fail in table order", all, allFail, false,
       std::string(kMacOS ? "pbcopy\n" : "") + "wl-copy\nxclip\nxsel\nclip.exe\n"},
      {"pbcopy only on macOS", {}, {{"pbcopy", 0}}, kMacOS, kMacOS ? "pbcopy\n" : ""},
  };
  for (const auto& c : cases) {
    // A fresh Stubs for each case, so no stub or log line carries over into the next case.
    Stubs stubs;
    for (const auto& [name, code] : c.stubs)
      stubs.clipboard(name, code);
    auto desktop = makeDesktop(stubs.env(c.vars));
    EXPECT_EQ(desktop->copyToClipboard("text"), c.want) << c.name;
    EXPECT_EQ(stubs.log(), c.wantLog) << c.name;
  }
}

TEST(CopyToClipboard, HandsOverTheTextWithNothingAdded) {
  // Holds a line feed, a multi-byte character and an embedded NUL. Taking sizeof minus one keeps
  // the NUL and drops only the array's terminator.
  const char withNul[] = "two\nlines, no end \xE2\x9C\x93 \0 nul";
  const std::string texts[] = {
      "https://quillnest.com/AbC123#Zm9vYmFyYmF6-_",
      std::string(withNul, sizeof withNul - 1),
      "",
  };
  // xclip fails so that xsel runs too, and both must get the same bytes and their own fixed
  // arguments. The empty text shows that no line feed is added.
  for (const auto& text : texts) {
    Stubs stubs;
    stubs.clipboard("xclip", 1);
    stubs.clipboard("xsel", 0);
    auto desktop = makeDesktop(stubs.env({{"DISPLAY", ":0"}}));
    EXPECT_TRUE(desktop->copyToClipboard(text));
    EXPECT_EQ(readFile(stubs.file("xclip.in")), text);
    EXPECT_EQ(readFile(stubs.file("xclip.args")), "-selection\nclipboard\n");
    EXPECT_EQ(readFile(stubs.file("xsel.in")), text);
    EXPECT_EQ(readFile(stubs.file("xsel.args")), "--clipboard\n--input\n");
  }
}

// Programs named xclip sit in the working folder and in its bin subfolder. No PATH made of empty,
// "." or relative entries may lead copyToClipboard to them, so the log must stay empty.
TEST(CopyToClipboard, NeverRunsAProgramFromTheWorkingFolder) {
  Stubs stubs;
  std::filesystem::create_directories(stubs.file("work/bin"));
  for (const char* p : {"work/xclip", "work/bin/xclip"}) {
    writeScript(stubs.file(p), "echo ran >> '" + stubs.file("log") + "'\n");
  }
  ChangeDir cwd(stubs.file("work"));
  for (const char* path : {"", ":", ".", "bin", "./bin:", "::."}) {
    auto desktop = makeDesktop(MapEnvironment({{"PATH", path}, {"DISPLAY", ":0"}}));
    EXPECT_FALSE(desktop->copyToClipboard("x")) << "PATH=" << path;
  }
  EXPECT_EQ(stubs.log(), "");
}

TEST(OpenBrowser, StartsTheLauncherWithTheUrlAsOneArgumentAndDoesNotWait) {
  if (kMacOS) GTEST_SKIP() << "the launcher is open(1)";
  Stubs stubs;
  stubs.browser("xdg-open");
  auto desktop = makeDesktop(stubs.env());
  const std::string url = "https://quillnest.com/a b?x=1&y=2;z#key-_part";
  desktop->openBrowser(url);
  // The launcher waits for the release file, so it cannot have finished unless it was left alone.
  EXPECT_FALSE(exists(stubs.file("xdg-open.done")));
  ASSERT_TRUE(waitForFile(stubs.file("xdg-open.rec")));
  // A single argument equal to the URL shows that its space, &, ; and # were passed whole.
  EXPECT_EQ(readFile(stubs.file("xdg-open.rec")), "xdg-open\n1\n[" + url + "]\n");
  writeFile(stubs.file("release"), "");
  EXPECT_TRUE(waitForFile(stubs.file("xdg-open.done")));
}

TEST(OpenBrowser, OpensOnlyWebUrls) {
  if (kMacOS) GTEST_SKIP() << "the launcher is open(1)";
  Stubs stubs;
  stubs.browser("xdg-open");
  // The release file exists before any call, so any launcher that does start exits at once and can
  // be awaited.
  writeFile(stubs.file("release"), "");
  auto desktop = makeDesktop(stubs.env());
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "",
                          "ftp://h/x", " https://h/x", "-https://h/x", "http:/h"}) {
    desktop->openBrowser(url);
  }
  // A later accepted URL shows that the earlier calls started nothing.
  desktop->openBrowser("HTTPS://H/Last");
  ASSERT_TRUE(waitForFile(stubs.file("xdg-open.rec")));
  EXPECT_EQ(readFile(stubs.file("xdg-open.rec")), "xdg-open\n1\n[HTTPS://H/Last]\n");
  EXPECT_EQ(stubs.log(), "xdg-open HTTPS://H/Last\n");
  EXPECT_TRUE(waitForFile(stubs.file("xdg-open.done")));  // gone before its folder goes
}

// wslview is used only when xdg-open is missing and WSL_DISTRO_NAME is set. The first block's
// plain call starts nothing, and in the second block xdg-open is still preferred under WSL.
TEST(OpenBrowser, FallsBackToWslviewOnlyUnderWsl) {
  if (kMacOS) GTEST_SKIP() << "the launcher is open(1)";
  {
    Stubs stubs;
    stubs.browser("wslview");
    writeFile(stubs.file("release"), "");
    makeDesktop(stubs.env())->openBrowser("https://h/plain");
    makeDesktop(stubs.env({{"WSL_DISTRO_NAME", "Debian"}}))->openBrowser("https://h/wsl");
    ASSERT_TRUE(waitForFile(stubs.file("wslview.rec")));
    EXPECT_EQ(readFile(stubs.file("wslview.rec")), "wslview\n1\n[https://h/wsl]\n");
    EXPECT_EQ(stubs.log(), "wslview https://h/wsl\n");
    EXPECT_TRUE(waitForFile(stubs.file("wslview.done")));
  }
  {
    Stubs stubs;
    stubs.browser("wslview");
    stubs.browser("xdg-open");
    writeFile(stubs.file("release"), "");
    makeDesktop(stubs.env({{"WSL_DISTRO_NAME", "Debian"}}))->openBrowser("https://h/x");
    ASSERT_TRUE(waitForFile(stubs.file("xdg-open.rec")));
    EXPECT_EQ(stubs.log(), "xdg-open https://h/x\n");
    EXPECT_TRUE(waitForFile(stubs.file("xdg-open.done")));
  }
}

// Puts another descriptor in place of standard input for the scope.
class StdinSwap {
 public:
  // Saves standard input at descriptor 10 or above with close-on-exec, so the copy is out of the
  // way of the swap and is not passed to child processes. A negative fd closes descriptor 0
  // instead.
  explicit StdinSwap(int fd) : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 10)) {
    if (fd >= 0) {
      ::dup2(fd, 0);
    } else {
      ::close(0);
    }
  }
  ~StdinSwap() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  StdinSwap(const StdinSwap&) = delete;
  StdinSwap& operator=(const StdinSwap&) = delete;

 private:
  int saved_;
};

// /dev/null is a character device, and a closed descriptor 0 makes fstat fail, so both give false.
// Pipes, regular files and sockets all give true.
TEST(StdinIsPipe, TellsCharacterDevicesFromEverythingElse) {
  TempDir t;
  writeFile(t / "input.txt", "content");
  int pipeFds[2], sockFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockFds), 0);
  int file = ::open((t / "input.txt").c_str(), O_RDONLY);
  int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_GE(null, 0);

  struct Case {
    const char* name;
    int fd;
    bool want;
  };
  const Case cases[] = {
      {"pipe", pipeFds[0], true},   {"file", file, true},  {"socket", sockFds[0], true},
      {"null device", null, false}, {"closed", -1, false},
  };
  auto desktop = makeDesktop(MapEnvironment());
  for (const auto& c : cases) {
    bool got;
    {
      // The inner block restores standard input before the next case swaps it again.
      StdinSwap swap(c.fd);
      got = desktop->stdinIsPipe();
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  for (int fd : {pipeFds[0], pipeFds[1], sockFds[0], sockFds[1], file, null})
    ::close(fd);
}

}  // namespace
}  // namespace qil
