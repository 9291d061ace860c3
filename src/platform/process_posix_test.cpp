/*
 * Runs findProgram, runWithInput, runAndCollect and startDetached against small shell-script stubs
 * written into a temporary folder. Each stub records what it actually received (input bytes,
 * arguments, standard descriptors, session, ignored signals) into files the test reads back. Tests
 * that inspect descriptors or signals through /proc skip where it is absent. Signal dispositions,
 * the working folder and standard input are changed only for a scope and restored, so later tests
 * see the caller's usual state.
 */
#include "platform/process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/files.h"

namespace qil::process {
namespace {

using files::exists;
using namespace testkit;

// The stubs read their descriptors and status through /proc/$$, so without this folder those
// checks cannot run.
bool haveProc() {
  return exists("/proc/self/fd");
}

// The set of ignored signals that a stub recorded from /proc/<pid>/status ("SigIgn:\t<hex>").
bool ignoresSigpipe(const std::string& record) {
  auto at = record.find("SigIgn:");
  // A record with no SigIgn line counts as ignoring, so a check expecting "not ignored" fails
  // instead of passing on missing data.
  if (at == std::string::npos) return true;
  // Skips the 7 characters of "SigIgn:"; strtoull passes over the tab and reads hex. Signal n is
  // bit n-1, so SIGPIPE (13) is bit 12, mask 0x1000.
  unsigned long long mask = std::strtoull(record.c_str() + at + 7, nullptr, 16);
  return (mask >> (SIGPIPE - 1)) & 1u;
}

// Sets a signal's disposition for the scope.
class SignalDisposition {
 public:
  // The value-initialised sigaction has no flags and an empty sa_mask, so only the handler differs
  // from a plain default.
  SignalDisposition(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    ::sigaction(sig, &sa, &old_);
  }
  ~SignalDisposition() { ::sigaction(sig_, &old_, nullptr); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
};

// True when this process has no child at all, reaped or not.
bool noChildren() {
  int st = 0;
  // waitpid(-1, WNOHANG) returns 0 while children still run and a pid for an unreaped one; only
  // ECHILD means none at all.
  return ::waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
}

TEST(FindProgram, SearchesOnlyAbsolutePathFolders) {
  TempDir t;
  for (const char* d : {"a", "noexec", "isdir/prog", "cwd/rel"}) {
    std::filesystem::create_directories(t / d);
  }
  writeScript(t / "a/prog", "exit 0\n");
  writeFile(t / "noexec/prog", "#!/bin/sh\n", 0644);
  // Programs in the working folder and in a folder relative to it, which must never be found.
  writeScript(t / "cwd/prog", "exit 0\n");
  writeScript(t / "cwd/rel/prog", "exit 0\n");
  // Relative PATH entries would resolve against this folder, which holds runnable stubs, so
  // finding any of them would expose a relative search.
  ChangeDir cwd(t / "cwd");

  const std::string a = t / "a";
  struct Case {
    std::string path;
    std::string name;
    std::optional<std::string> want;
  };
  // E.g. ":"+a skips the empty entry and finds a/prog; "./rel::"+noexec rejects the relative and
  // empty entries and the non-executable file, giving nothing.
  const Case cases[] = {
      {a, "prog", a + "/prog"},
      {a + "/", "prog", a + "/prog"},
      {t / "noexec" + ":" + t / "isdir" + ":" + a, "prog", a + "/prog"},
      {":" + a, "prog", a + "/prog"},
      {"", "prog", std::nullopt},
      {":", "prog", std::nullopt},
      {".", "prog", std::nullopt},
      {"rel", "prog", std::nullopt},
      {"./rel::" + t / "noexec", "prog", std::nullopt},
      {a, "missing", std::nullopt},
      {t.path, "a/prog", std::nullopt},
      {a, "", std::nullopt},
  };
  for (const auto& c : cases) {
    MapEnvironment env({{"PATH", c.path}});
    EXPECT_EQ(findProgram(c.name, env), c.want) << "PATH=" << c.path << " name=" << c.name;
  }
}

TEST(RunWithInput, FeedsTheBytesUnchangedAndReturnsTheStatus) {
  TempDir t;
  writeScript(t / "prog", "cat > '" + t / "in" + "'\nprintf '[%s]\\n' \"$@\" > '" + t / "args" +
                              "'\necho noise; echo noise >&2\nexit 3\n");
  // sizeof raw - 1 drops only the final terminator, so the embedded NUL and the UTF-8 bytes stay
  // in the input.
  const char raw[] = "line one\nsecond \xE2\x9C\x93 line\0with nul#frag";
  const std::string input(raw, sizeof raw - 1);
  // Spaces, "$HOME", "*", an empty word and a leading dash must arrive literally, with no shell
  // expansion.
  auto status = runWithInput(t / "prog", {"a b", "$HOME", "*", "", "-x"}, input);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(readFile(t / "in"), input);
  EXPECT_EQ(readFile(t / "args"), "[a b]\n[$HOME]\n[*]\n[]\n[-x]\n");
}

TEST(RunWithInput, DeliversInputLargerThanAPipeBuffer) {
  TempDir t;
  writeScript(t / "prog", "cat > '" + t / "in" + "'\n");
  std::string input;
  // Grows the input to at least 3 MiB (3u << 20), well past a pipe buffer, so the writer has to
  // wait on the reader repeatedly.
  for (int i = 0; input.size() < (3u << 20); ++i)
    input += std::to_string(i) + ",";
  auto status = runWithInput(t / "prog", {}, input);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(readFile(t / "in"), input);
}

TEST(RunWithInput, SendsOutputToTheNullDevice) {
  if (!haveProc()) GTEST_SKIP() << "needs /proc";
  TempDir t;
  writeScript(t / "prog",
              "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2)\necho \"$fds\" > '" + t / "fds" + "'\n");
  auto status = runWithInput(t / "prog", {}, "x");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(readFile(t / "fds"), "/dev/null\n/dev/null\n");
}

TEST(RunWithInput, AProgramThatDoesNotReadFailsWithoutSigpipe) {
  TempDir t;
  writeScript(t / "prog", "exit 0\n");
  // The default action would end this test process if the seam let SIGPIPE through.
  SignalDisposition dfl(SIGPIPE, SIG_DFL);
  // The stub exits without reading 4 MiB, so the writes meet a closed pipe.
  auto status = runWithInput(t / "prog", {}, std::string(4u << 20, 'x'));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("cannot write to " + t / "prog"), std::string::npos)
      << status.error().message;

  // After the call, SIGPIPE must be neither pending nor blocked: the guard has to drop a raised
  // signal and restore the mask.
  sigset_t pending, mask;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a raised SIGPIPE was left pending";
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE was left blocked";
}

TEST(RunWithInput, WorksWhenTheCallerHasNoStandardInput) {
  TempDir t;
  writeScript(t / "prog", "cat > '" + t / "in" + "'\n");
  // Keeps standard input above 10 with close-on-exec, then closes 0 so a careless pipe end could
  // land on descriptor 0.
  int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ::close(0);
  auto status = runWithInput(t / "prog", {}, "abc");
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(readFile(t / "in"), "abc");
}

TEST(Process, ReportsAProgramThatCannotStart) {
  TempDir t;
  writeFile(t / "plain", "#!/bin/sh\nexit 0\n", 0644);
  // A missing file, a file without execute permission, and a folder.
  for (const std::string& program : {t / "missing", t / "plain", t.path}) {
    auto withInput = runWithInput(program, {}, "x");
    EXPECT_FALSE(withInput) << program;
    if (!withInput) {
      // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
      EXPECT_EQ(withInput.error().message.rfind("cannot start " + program, 0), 0u);
    }
    EXPECT_FALSE(runAndCollect(program, {})) << program;
    auto detached = startDetached(program, {});
    // startDetached returns a value only on failure, so has_value means the start was reported as
    // failed.
    ASSERT_TRUE(detached.has_value()) << program;
    EXPECT_EQ(detached->message.rfind("cannot start " + program + ": ", 0), 0u)
        << detached->message;
  }
}

TEST(RunAndCollect, CollectsBothStreamsInOrderAndTheStatus) {
  TempDir t;
  writeScript(t / "prog",
              "echo one\necho two >&2\nprintf '[%s]' \"$@\"\necho\necho three >&2\nexit 5\n");
  auto r = runAndCollect(t / "prog", {"a b", "c\"d", ""});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 5);
  EXPECT_EQ(r->output, "one\ntwo\n[a b][c\"d][]\nthree\n");
}

TEST(RunAndCollect, ReportsDeathBySignal) {
  TempDir t;
  writeScript(t / "prog", "echo before\nkill -TERM $$\necho after\n");
  auto r = runAndCollect(t / "prog", {});
  ASSERT_TRUE(r) << r.error().message;
  // SIGTERM is 15, so the expected status is 143; "after" is never printed.
  EXPECT_EQ(r->status, 128 + SIGTERM);
  EXPECT_EQ(r->output, "before\n");
}

TEST(RunAndCollect, GivesTheNullDeviceAsInputAndSigpipeAtItsDefault) {
  if (!haveProc()) GTEST_SKIP() << "needs /proc";
  TempDir t;
  writeScript(t / "prog", "readlink /proc/$$/fd/0\ngrep SigIgn /proc/$$/status\n");
  // The caller ignores SIGPIPE, yet the started program must see it at its default.
  SignalDisposition ignored(SIGPIPE, SIG_IGN);  // as the entry sets it
  auto r = runAndCollect(t / "prog", {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output.rfind("/dev/null\n", 0), 0u) << r->output;
  EXPECT_FALSE(ignoresSigpipe(r->output)) << r->output;
}

TEST(StartDetached, ReturnsAtOnceAndLeavesNoChild) {
  if (!haveProc()) GTEST_SKIP() << "needs /proc";
  TempDir t;
  // The stub writes rec.tmp and renames it, so rec exists only once complete.
  const std::string rec = t / "rec", release = t / "release", done = t / "done";
  // Records its situation, then waits (boundedly) until the test lets it finish.
  writeScript(t / "prog",
              "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
              "{ cut -d' ' -f6 /proc/$$/stat; echo \"$fds\"; grep SigIgn /proc/$$/status;\n"
              "  printf '[%s]\\n' \"$@\"; } > '" +
                  rec + ".tmp'\nmv '" + rec + ".tmp' '" + rec +
                  "'\n"
                  "i=0\nwhile [ ! -e '" +
                  release + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n" + "[ -e '" +
                  release + "' ] && : > '" + done + "'\n");
  // Taken before the start, so the no-child check runs only when earlier children cannot confuse
  // it.
  const bool hadNoChildren = noChildren();
  SignalDisposition ignored(SIGPIPE, SIG_IGN);

  // An argument full of characters a shell or URL parser would treat specially.
  auto err = startDetached(t / "prog", {"https://h/a b#k&x;y", "two"});
  ASSERT_FALSE(err) << err->message;
  // The program cannot have finished: it waits for the release file, which does not exist yet.
  EXPECT_FALSE(exists(done));
  if (hadNoChildren) {
    EXPECT_TRUE(noChildren()) << "the program is still a child of this process";
  }

  ASSERT_TRUE(waitForFile(rec));
  std::string record = readFile(rec);
  // The record's first line is the session id (field 6 of /proc/pid/stat), followed by the three
  // standard descriptors.
  EXPECT_NE(record.find("\n/dev/null\n/dev/null\n/dev/null\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\n[https://h/a b#k&x;y]\n[two]\n"), std::string::npos) << record;
  EXPECT_FALSE(ignoresSigpipe(record)) << record;
  long sid = std::strtol(record.c_str(), nullptr, 10);
  EXPECT_GT(sid, 0);
  // The middle process's setsid gives the program a session of its own.
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << "the program shares the caller's session";

  // Lets the waiting stub create the done file and end.
  writeFile(release, "");
  EXPECT_TRUE(waitForFile(done));
}

}  // namespace
}  // namespace qil::process

namespace qil::process {
namespace {

// A descriptor of the caller's that is not close-on-exec, as one inherited from a shell (3>&1).
class InheritableDescriptor {
 public:
  InheritableDescriptor() {
    int p[2];
    // pipe() without O_CLOEXEC leaves both ends inheritable, unlike the ones the code under test
    // makes.
    if (::pipe(p) == 0) {
      read_ = p[0];
      write_ = p[1];
    }
  }
  ~InheritableDescriptor() {
    ::close(read_);
    ::close(write_);
  }
  int number() const { return write_; }

 private:
  int read_ = -1, write_ = -1;
};

TEST(StartedPrograms, GetNoDescriptorBeyondTheStandardThree) {
  if (!haveProc()) GTEST_SKIP() << "needs /proc";
  TempDir t;
  InheritableDescriptor extra;
  // Both pipe ends sit above the standard three, so the stub's check on this number concerns an
  // extra descriptor.
  ASSERT_GE(extra.number(), 3);
  const std::string fd = std::to_string(extra.number());
  // Reading all input first lets runWithInput finish writing before the descriptor check.
  writeScript(t / "prog", "cat > /dev/null\nif [ -e /proc/$$/fd/" + fd +
                              " ]; then r=inherited; else r=closed; fi\necho $r > '" +
                              t / "fd.tmp" + "'\nmv '" + t / "fd.tmp" + "' '" + t / "fd" + "'\n");
  auto status = runWithInput(t / "prog", {}, "x");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(readFile(t / "fd"), "closed\n");

  // Removed so the wait below sees only the detached run's result.
  std::filesystem::remove(t / "fd");
  ASSERT_FALSE(startDetached(t / "prog", {}));
  ASSERT_TRUE(waitForFile(t / "fd"));
  EXPECT_EQ(readFile(t / "fd"), "closed\n");
}

TEST(RunWithInput, GivesUpOnAProgramThatDoesNotEndInTime) {
  TempDir t;
  // exec keeps the shell's pid, so the recorded $$ is the sleeping program.
  writeScript(t / "prog", "echo $$ > '" + t / "pid" + "'\ncat > /dev/null\nexec sleep 60\n");
  auto status = runWithInput(t / "prog", {}, "x", std::chrono::milliseconds(300));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("timed out"), std::string::npos) << status.error().message;
  // Left running, not killed.
  const pid_t pid = std::atoi(readFile(t / "pid").c_str());
  ASSERT_GT(pid, 0);
  // kill with signal 0 only tests that the process exists; it is then killed and reaped since it
  // is a direct child.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  // One that never reads its input is given up on too, however much input there is.
  writeScript(t / "prog", "exec sleep 60\n");
  // 1 MiB to a program that never reads; the call must still return near the 300 ms limit.
  status = runWithInput(t / "prog", {}, std::string(1 << 20, 'x'), std::chrono::milliseconds(300));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("timed out"), std::string::npos) << status.error().message;
}

}  // namespace
}  // namespace qil::process
