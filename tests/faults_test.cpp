// Faults end to end, through the binary: connections cut mid-body, stalls, redirect loops, bad
// certificates, oversized and compressed answers, places that cannot be written, clipboard
// programs that break, and a reader that goes away. Each case checks the exact words (or the
// silence), the exit status, and that nothing on disk was lost or left half-written.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "certificates.h"
#include "harness.h"
#include "paste_helpers.h"

namespace qiltest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kKey = "K1";

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

bool underLauncher() {
  const char* l = std::getenv("QIL_LAUNCHER");
  return l && *l;
}

// What runWatched saw besides the output: how long the child ran and its peak memory.
struct Watched {
  int status = -1;
  std::string out, err;
  std::optional<long> maxRssKiB;  // when measured
  milliseconds elapsed{0};
};

// Runs its arguments as a program, then writes the peak memory of that child in KiB to the
// file named first. A process of its own (Debian's python3), because a child spawned straight
// from the test inherits the test's own peak in that figure.
constexpr const char* kPeakMemory =
    "import resource, subprocess, sys\n"
    "rc = subprocess.call(sys.argv[2:])\n"
    "open(sys.argv[1], 'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
    "sys.exit(rc if rc >= 0 else 128 - rc)\n";

enum class Memory { Ignore, Measure };

// Runs qil as Sandbox::run does (launcher, environment, work folder, no input). With keepOut
// >= 0 the reader of standard output takes that many bytes and then closes its end, as
// `qil ... | head -c N` does. Memory::Measure fills maxRssKiB, except under a launcher.
Watched runWatched(const Sandbox& sb, const std::vector<std::string>& args, long keepOut = -1,
                   Memory memory = Memory::Ignore) {
  std::vector<std::string> argv;
  const std::string peakFile = sb.root + "/peak-memory";
  const bool measure = memory == Memory::Measure && !underLauncher();
  if (measure) argv = {"/usr/bin/python3", "-c", kPeakMemory, peakFile};
  if (const char* l = std::getenv("QIL_LAUNCHER")) {
    std::istringstream words(l);
    for (std::string w; words >> w;)
      argv.push_back(w);
  }
  if (!argv.empty() && argv[0].find('/') == std::string::npos) {
    // Found on the test runner's own PATH, as the harness finds a launcher.
    std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
      if (access((d + "/" + argv[0]).c_str(), X_OK) == 0) {
        argv[0] = d + "/" + argv[0];
        break;
      }
    }
  }
  argv.push_back(qilBinary());
  argv.insert(argv.end(), args.begin(), args.end());

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, sb.work.c_str());
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : sb.childEnvironment())
    envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, cargs;
  for (auto& s : envStrings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv)
    cargs.push_back(s.data());
  cargs.push_back(nullptr);

  // The child starts with the default SIGPIPE action, as it would from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const auto start = steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, cargs[0], &fa, &attr, cargs.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));

  Watched w;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  if (keepOut == 0) {
    close(fds[0].fd);
    fds[0].fd = -1;
  }
  const auto deadline = start + std::chrono::seconds(120);
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      w.err += "[killed after 120 s]";
      break;
    }
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::size_t want = sizeof buf;
      if (i == 0 && keepOut > 0) want = static_cast<std::size_t>(keepOut) - w.out.size();
      ssize_t got = read(fds[i].fd, buf, want);
      if (got > 0) (i == 0 ? w.out : w.err).append(buf, static_cast<std::size_t>(got));
      if (got <= 0 ||
          (i == 0 && keepOut > 0 && w.out.size() >= static_cast<std::size_t>(keepOut))) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  w.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  if (measure) w.maxRssKiB = std::stol(readFile(peakFile));
  if (WIFEXITED(status)) w.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) w.status = 128 + WTERMSIG(status);
  return w;
}

// A stand-in service with its hooks, and a sandbox that talks to it.
class Faults : public ::testing::Test {
 protected:
  Faults() : sv({"--test-hooks", "--api-key", kKey}) { sb.env["QUILLNEST_URL"] = sv.baseUrl(); }

  void scriptRaw(boost::json::object answer) {
    answer["method"] = "GET";
    answer["path"] = "/raw/AbC123";
    sv.script(answer);
  }

  DevServer sv;
  Sandbox sb;
};

TEST_F(Faults, ConnectionClosedMidBody) {
  // Plain content: nothing of it is written, on standard output or into the file.
  const std::string cut = "qil: cannot reach " + sv.baseUrl() + ": the answer was cut short: ";
  scriptRaw({{"body", "0123456789abcdef"}, {"drop_after_bytes", 5}});
  auto r = sb.run({"get", "AbC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(cut, 0), 0u) << r.err;

  writeFile(sb.work + "/part.txt", "kept");
  scriptRaw({{"body", "0123456789abcdef"}, {"drop_after_bytes", 7}});
  r = sb.run({"get", "AbC123", "-o", "part.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(cut, 0), 0u) << r.err;
  EXPECT_EQ(readFile(sb.work + "/part.txt"), "kept");

  // An envelope cut short is not opened either, and nothing is written.
  scriptRaw({{"body",
              R"({"v":1,"alg":"AES-GCM","iv":"AAECAwQFBgcICQoL","ct":"AAAAAAAAAAAAAAAAAAAAAAAA"})"},
             {"drop_after_bytes", 40},
             {"headers", {{"X-Encrypted", "1"}}}});
  r = sb.run({"get", "AbC123#AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "-o", "secret.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(cut, 0), 0u) << r.err;
  EXPECT_EQ(entries(sb.work), (std::set<std::string>{"part.txt"}));
}

TEST_F(Faults, RedirectsStopAfterTen) {
  saveKey(sb, kKey);
  scriptRaw({{"body", "arrived"}, {"redirects", 10}});
  auto r = sb.run({"get", "AbC123"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "arrived\n");

  scriptRaw({{"body", "arrived"}, {"redirects", 11}});
  r = sb.run({"get", "AbC123", "-P", "pw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qil: cannot reach " + sv.baseUrl() + ": stopped after 10 redirects\n");
}

TEST_F(Faults, StalledUpdateCheckDoesNotHoldTheRun) {
  // How long a run takes here without any check, launcher and sanitizers included.
  const Watched base = runWatched(sb, {"help"});
  sb.env.erase("QIL_NO_UPDATE_CHECK");

  sv.script({{"method", "GET"},
             {"path", "/api/cli/version"},
             {"delay_ms", 20000},
             {"body", R"({"version":"9.9.9"})"}});
  const Watched w = runWatched(sb, {"help"});
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err, "");  // no notice: the answer never came
  EXPECT_EQ(w.out.rfind("qil " + kVersion + " - ", 0), 0u);
  // The end waits 1.5 s for the check, not for the 3 s limit of its request.
  EXPECT_GE(w.elapsed, milliseconds(1400));
  EXPECT_LT(w.elapsed, base.elapsed + milliseconds(2500)) << "baseline " << base.elapsed.count();
  EXPECT_FALSE(fileExists(sb.configFile()));
}

TEST_F(Faults, StalledRequestEndsAtThirtySeconds) {
  saveKey(sb, kKey);
  scriptRaw({{"body", "late"}, {"delay_ms", 40000}});
  const Watched w = runWatched(sb, {"get", "AbC123", "-o", "late.txt"});
  EXPECT_EQ(w.status, 1);
  const std::string prefix = "qil: cannot reach " + sv.baseUrl() + ": ";
  EXPECT_EQ(w.err.rfind(prefix, 0), 0u) << w.err;
  EXPECT_NE(w.err.find("timed out"), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find(kKey), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find('\n'), w.err.size() - 1) << w.err;
  EXPECT_GE(w.elapsed, milliseconds(29500));
  EXPECT_LT(w.elapsed, milliseconds(38000));
  EXPECT_TRUE(entries(sb.work).empty());
}

TEST_F(Faults, CompressedAnswersAreLimitedUnpacked) {
  if (underWine()) GTEST_SKIP() << "wine's WinHTTP cannot unpack; wine_test.cpp checks the refusal";
  // 60 MiB of "a" that travel as a few dozen kilobytes: refused once it passes 50 MiB.
  scriptRaw({{"body_size", 60 << 20}, {"gzip", true}});
  auto r = sb.run({"get", "AbC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qil: the paste is larger than 50 MiB, more than qil reads\n");

  // A release answer that unpacks to 100 MiB is read no further than its 1 MiB limit.
  sv.script(
      {{"method", "GET"}, {"path", "/api/cli/version"}, {"body_size", 100 << 20}, {"gzip", true}});
  const Watched w = runWatched(sb, {"update"}, -1, Memory::Measure);
  EXPECT_EQ(w.status, 1) << w.err;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err.rfind("qil: cannot check for updates: ", 0), 0u) << w.err;
  if (w.maxRssKiB) {
    EXPECT_LT(*w.maxRssKiB, 64 * 1024) << "peak memory in KiB";
  }
  EXPECT_FALSE(fileExists(sb.configFile()));
}

TEST_F(Faults, ReleaseRecordOverOneMebibyte) {
  // A valid record padded to exactly the limit reads; one byte more is cut and fails, also when
  // it travels compressed.
  const std::string head = R"({"version":")" + kVersion + R"(","pad":")", tail = R"("})";
  const std::string fits = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
  const std::string over = head + std::string(1048577 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), 1048576u);

  sv.script({{"method", "GET"}, {"path", "/api/cli/version"}, {"body", fits}});
  auto r = sb.run({"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "qil " + kVersion + " is the newest version.\n");

  for (bool gzip : {false, true}) {
    std::remove(sb.configFile().c_str());
    sv.script({{"method", "GET"}, {"path", "/api/cli/version"}, {"body", over}, {"gzip", gzip}});
    r = sb.run({"update"});
    EXPECT_EQ(r.status, 1) << gzip;
    EXPECT_EQ(r.out, "") << gzip;
    EXPECT_EQ(r.err.rfind("qil: cannot check for updates: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(fileExists(sb.configFile())) << gzip;
  }
}

TEST_F(Faults, LoginCannotSaveKeepsTheOldFile) {
  // Root can write anywhere, so the save is blocked by a folder where the lock file goes.
  const std::string old = "{\n  \"api_key\": \"old\",\n  \"last_update_check\": 5\n}";
  writeFile(sb.configFile(), old, 0600);
  const std::string lock = sb.configHome + "/quillnest/config.json.lock";
  fs::create_directories(lock);
  auto r = sb.run({"login", kKey});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isFileFailure(r.err, "cannot save the key", shownPath(lock) + ": Is a directory"))
      << r.err;
  EXPECT_EQ(readFile(sb.configFile()), old);
  EXPECT_EQ(entries(sb.configHome + "/quillnest"),
            (std::set<std::string>{"config.json", "config.json.lock"}));

  // A folder where config.json goes: the new record cannot take its place, and no temporary
  // file is left beside it.
  fs::remove(lock);
  fs::remove(sb.configFile());
  fs::create_directories(sb.configFile() + "/keep");
  r = sb.run({"login", kKey});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      isFileFailure(r.err, "cannot save the key", shownPath(sb.configFile()) + ": Is a directory"))
      << r.err;
  EXPECT_TRUE(fs::is_directory(sb.configFile() + "/keep"));
  for (const auto& name : entries(sb.configHome + "/quillnest")) {
    EXPECT_TRUE(name == "config.json" || name == "config.json.lock") << name;
  }
}

TEST_F(Faults, OutputThatCannotBeWrittenLeavesNothing) {
  writeFile(sb.work + "/file", "keep");
  fs::create_directories(sb.work + "/dir");
  struct Case {
    std::string out, err;
  };
  const Case cases[] = {
      {"file/x", "Not a directory"},
      {"dir", "Is a directory"},
      {"missing/x", "No such file or directory"},
  };
  for (const auto& c : cases) {
    scriptRaw({{"body", "content"}});
    auto r = sb.run({"get", "AbC123", "-o", c.out});
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, "") << c.out;
    EXPECT_TRUE(isFileFailure(r.err, "cannot write " + c.out, c.err)) << r.err;
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << "names a file the user never asked for";
    EXPECT_EQ(entries(sb.work), (std::set<std::string>{"dir", "file"})) << c.out;
    EXPECT_TRUE(entries(sb.work + "/dir").empty()) << c.out;
    EXPECT_EQ(readFile(sb.work + "/file"), "keep");
  }
}

TEST_F(Faults, BrokenClipboardProgramIsNoFailure) {
  if (underWine()) GTEST_SKIP() << "stub clipboard programs are shell scripts";
  sb.env["DISPLAY"] = ":0";
  struct Case {
    const char* name;
    std::string xclip;  // its whole file
  };
  const Case cases[] = {
      {"killed by a signal", "#!/bin/sh\nkill -9 $$\n"},
      {"not a program",
       "\x7f"
       "ELF garbage\n"},
      {"crashes after reading", "#!/bin/sh\ncat >/dev/null\nkill -SEGV $$\n"},
  };
  for (const auto& c : cases) {
    writeFile(sb.bin + "/xclip", c.xclip, 0755);
    auto r = sb.run({"-"}, Stdin::pipe("hello"));
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out.rfind(sv.baseUrl() + "/", 0), 0u) << c.name << r.out;
  }

  // A program that leaves without reading: the link may or may not have reached it first, so
  // only the outcome that matters is fixed.
  writeFile(sb.bin + "/xclip", "#!/bin/sh\nexit 0\n", 0755);
  auto r = sb.run({"-"}, Stdin::pipe("hello"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty() || r.err == "(link copied to the clipboard)\n") << r.err;

  // When the first candidate breaks, the next one still gets the link.
  writeFile(sb.bin + "/xclip", "#!/bin/sh\nkill -9 $$\n", 0755);
  recordingStub(sb, "xsel", 0);
  r = sb.run({"-"}, Stdin::pipe("hello"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "(link copied to the clipboard)\n");
  EXPECT_EQ(awaitFile(sb.bin + "/xsel.stdin") + "\n", r.out);
}

TEST_F(Faults, ReaderThatGoesAwayEndsTheRunQuietly) {
  for (long keep : {1L, 0L}) {
    scriptRaw({{"body_size", 4 << 20}});
    const Watched w = runWatched(sb, {"get", "AbC123"}, keep);
    EXPECT_EQ(w.status, 0) << "kept " << keep;
    EXPECT_EQ(w.err, "") << "kept " << keep;
    EXPECT_EQ(w.out, std::string(static_cast<std::size_t>(keep), 'a'));
    EXPECT_TRUE(entries(sb.work).empty());

    const Watched help = runWatched(sb, {"help"}, keep);
    EXPECT_EQ(help.status, 0) << "kept " << keep;
    EXPECT_EQ(help.err, "") << "kept " << keep;
  }
  EXPECT_FALSE(fileExists(sb.configFile()));
}

TEST(FaultsTls, OnlyATrustedCurrentCertificateIsAccepted) {
  if (underWine()) GTEST_SKIP() << "Windows trusts only its certificate store, not SSL_CERT_FILE";
  Sandbox sb;
  Certificates trusted, other;
  writeFile(sb.root + "/ca.pem", trusted.authority());
  writeFile(sb.root + "/other-ca.pem", other.authority());
  const auto [goodCert, goodKey] = trusted.server(sb.root, -1, 30);
  const auto [oldCert, oldKey] = trusted.server(sb.root, -30, -1);

  DevServer good({"--tls-cert", goodCert, "--tls-key", goodKey});
  ASSERT_EQ(good.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  sb.env["QUILLNEST_URL"] = good.baseUrl();

  // Trusted through SSL_CERT_FILE: a round trip works.
  sb.env["SSL_CERT_FILE"] = sb.root + "/ca.pem";
  auto r = sb.run({"-", "--no-copy"}, Stdin::pipe("over TLS"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string link = r.out.substr(0, r.out.size() - 1);
  r = sb.run({"get", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "over TLS\n");

  // Signed by an authority nobody trusts here.
  sb.env["SSL_CERT_FILE"] = sb.root + "/other-ca.pem";
  r = sb.run({"get", link, "-o", "x.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("qil: cannot reach " + good.baseUrl() + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  // Expired, although its authority is trusted.
  DevServer expired({"--tls-cert", oldCert, "--tls-key", oldKey});
  sb.env["QUILLNEST_URL"] = expired.baseUrl();
  sb.env["SSL_CERT_FILE"] = sb.root + "/ca.pem";
  r = sb.run({"get", "AbC123", "-o", "x.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("qil: cannot reach " + expired.baseUrl() + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("expired"), std::string::npos) << r.err;
  r = sb.run({"-", "--no-copy"}, Stdin::pipe("never sent"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: cannot reach " + expired.baseUrl() + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(entries(sb.work).empty());
}

}  // namespace
}  // namespace qiltest
