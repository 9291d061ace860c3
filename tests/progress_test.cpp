// What only a terminal sees (a pseudo-terminal made by script(1) or a tmux pane): the progress
// line of large transfers, drawn and erased, absent from pipes; the hint when typed input is
// read.
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace qiltest {
namespace {

namespace json = boost::json;

#if defined(__aarch64__)
const std::string kBuildKey = "linux-arm64";
#else
const std::string kBuildKey = "linux-amd64";
#endif

const std::string kScript = "/usr/bin/script";
constexpr std::size_t kBig = 3 << 20;

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Splits a terminal capture into the progress part (everything up to the end of the erasing
// "\r\x1b[K") and what follows it.
struct Capture {
  std::string progress, rest;
};

Capture splitAtErase(const std::string& text) {
  static const std::string erase = "\r\x1b[K";
  const std::size_t last = text.rfind(erase);
  if (last == std::string::npos) return {"", text};
  return {text.substr(0, last + erase.size()), text.substr(last + erase.size())};
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("QIL_LAUNCHER") || std::string(getenv("QIL_LAUNCHER")).empty()) {
      if (access(kScript.c_str(), X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    } else {
      GTEST_SKIP() << "runs the native binary under a pseudo-terminal";
    }
  }

  void startService(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--test-hooks");
    server = std::make_unique<DevServer>(extra);
    sb.env["QUILLNEST_URL"] = server->baseUrl();
  }

  // Runs qil with standard input, output and error on one pseudo-terminal; the capture is what
  // the terminal received (line feeds arrive as "\r\n").
  // `typed` is what the user types (script(1) ends it with an end of input).
  RunResult onTerminal(const std::vector<std::string>& args, const std::string& typed = "") const {
    std::string command = shellQuote(qilBinary());
    for (const auto& a : args)
      command += " " + shellQuote(a);
    return sb.runProgram({kScript, "-qec", command, "/dev/null"},
                         typed.empty() ? Stdin::null() : Stdin::pipe(typed));
  }

  Sandbox sb;
  std::unique_ptr<DevServer> server;
};

// What is drawn: whole lines, each after a carriage return and erasing the rest of its row,
// then the erasing of the row itself.
void expectDrawnAndErased(const std::string& progress, const std::string& verb) {
  SCOPED_TRACE(progress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.find('\n'), std::string::npos);
  static const std::regex drawn(
      "(\r((Uploading|Downloading) [0-9.]+ (B|KiB|MiB) / 3\\.0 MiB \\([0-9]+%\\)"
      "(, [0-9.]+ (B|KiB|MiB|GiB)/s(, [0-9hms]+ left)?)?"
      "|Uploaded 3\\.0 MiB, waiting for 127\\.0\\.0\\.1\\.\\.\\.)\x1b\\[K)+\r\x1b\\[K");
  EXPECT_TRUE(std::regex_match(progress, drawn));
  EXPECT_EQ(progress.substr(0, verb.size() + 1), "\r" + verb);
}

TEST_F(Progress, LargeUploadOnATerminalShowsItsLineAndErasesIt) {
  startService();
  writeFile(sb.work + "/big.txt", std::string(kBig, 'q'));
  // A slow answer, so the transfer outlasts the first tenth of a second.
  json::object slow{{"method", "POST"},
                    {"path", "/api/paste"},
                    {"delay_ms", 400},
                    {"body", server->baseUrl() + "/Pty12345"}};
  server->script(slow);
  auto r = onTerminal({"big.txt", "--no-copy"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Capture c = splitAtErase(r.out);
  // On a fast loopback all may be sent before the first draw, so the line may start at
  // "Uploaded" rather than "Uploading".
  expectDrawnAndErased(c.progress, "Upload");
  // The answer is slow: once all is sent the line says so, in the user's terms.
  EXPECT_NE(c.progress.find("\rUploaded 3.0 MiB, waiting for 127.0.0.1...\x1b[K"),
            std::string::npos);
  EXPECT_EQ(c.rest, server->baseUrl() + "/Pty12345\r\n");

  // Through pipes the same upload writes nothing but the link.
  server->script(slow);
  r = sb.run({"big.txt", "--no-copy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, server->baseUrl() + "/Pty12345\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Progress, SmallUploadOnATerminalShowsNothing) {
  startService();
  writeFile(sb.work + "/small.txt", "hello\n");
  server->script({{"method", "POST"},
                  {"path", "/api/paste"},
                  {"delay_ms", 400},
                  {"body", server->baseUrl() + "/Small123"}});
  auto r = onTerminal({"small.txt", "--no-copy"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, server->baseUrl() + "/Small123\r\n");
}

TEST_F(Progress, LargeGetOnATerminalErasesItsLineBeforeTheSavedLine) {
  startService();
  json::object slow{
      {"method", "GET"}, {"path", "/raw/AbC123"}, {"delay_ms", 300}, {"body_size", kBig}};
  server->script(slow);
  auto r = onTerminal({"get", "AbC123", "-o", "out.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  Capture c = splitAtErase(r.out);
  expectDrawnAndErased(c.progress, "Downloading");
  EXPECT_EQ(c.rest, "saved to out.txt (3145728 bytes)\r\n");
  EXPECT_EQ(readFile(sb.work + "/out.txt"), std::string(kBig, 'a'));

  server->script(slow);
  r = sb.run({"get", "AbC123", "-o", "piped.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "saved to piped.txt (3145728 bytes)\n");
}

TEST_F(Progress, ReadingTypedInputSaysHowToEndIt) {
  startService();
  auto r = onTerminal({"-", "--no-copy"}, "typed\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Reading from the terminal; end with Ctrl-D.\r\n"), std::string::npos)
      << r.out;
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("form").at("content").as_string(), "typed\n");

  // Piped input needs no hint.
  r = sb.run({"-", "--no-copy"}, Stdin::pipe("piped\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The visible rows of a terminal screen that hold anything.
std::vector<std::string> filledRows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::string row = screen.substr(start, end - start);
    while (!row.empty() && row.back() == ' ')
      row.pop_back();
    if (!row.empty()) rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

// A 4 MiB download through a 1 MiB/s link on a terminal 40 columns wide (a tmux pane, whose
// screen the test reads): one row of progress that fits while it runs, nothing of it after.
TEST_F(Progress, ANarrowTerminalShowsOneRowWhileRunningAndNoneAfter) {
  const std::string tmux = "/usr/bin/tmux";
  if (access(tmux.c_str(), X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  startService();
  constexpr std::size_t kSize = 4 << 20;
  server->script({{"method", "GET"},
                  {"path", "/raw/AbC123"},
                  {"body_size", kSize},
                  {"bytes_per_second", 1 << 20}});

  const std::string socket = sb.root + "/tmux.sock";
  std::string command = "cd " + shellQuote(sb.work) + " && /usr/bin/env -i";
  for (const auto& [name, value] : sb.env)
    command += " " + shellQuote(name + "=" + value);
  command +=
      " " + shellQuote(qilBinary()) + " get AbC123 -o out.txt; echo END; exec /bin/sleep 600";
  auto started = sb.runProgram({tmux, "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x",
                                "40", "-y", "12", command});
  ASSERT_EQ(started.status, 0) << started.err;
  struct Stop {
    const Sandbox& sb;
    std::vector<std::string> argv;
    ~Stop() { sb.runProgram(argv); }
  } stop{sb, {tmux, "-S", socket, "kill-server"}};

  std::vector<std::vector<std::string>> during;
  std::vector<std::string> after;
  for (int i = 0; i < 300; ++i) {
    auto screen = sb.runProgram({tmux, "-S", socket, "capture-pane", "-p"});
    ASSERT_EQ(screen.status, 0) << screen.err;
    std::vector<std::string> rows = filledRows(screen.out);
    if (std::find(rows.begin(), rows.end(), "END") != rows.end()) {
      after = rows;
      break;
    }
    // Between the erasing and the saved line the screen may be empty for a moment.
    if (!rows.empty() && rows[0].rfind("saved to ", 0) != 0) during.push_back(rows);
    usleep(100000);
  }
  ASSERT_GE(during.size(), 5u) << "the transfer takes about four seconds";
  for (const auto& rows : during) {
    std::string shown;
    for (const auto& row : rows)
      shown += row + "|\n";
    ASSERT_EQ(rows.size(), 1u) << shown;
    EXPECT_EQ(rows[0].rfind("Downloading ", 0), 0u) << shown;
    EXPECT_LT(rows[0].size(), 40u) << shown;
  }
  EXPECT_EQ(after, (std::vector<std::string>{"saved to out.txt (4194304 bytes)", "END"}));
  EXPECT_EQ(readFile(sb.work + "/out.txt").size(), kSize);
}

TEST_F(Progress, SelfUpdateDownloadErasesItsLineBeforeAFailure) {
  std::string release = json::serialize(json::object{
      {"version", kNextVersion},
      {"page", "{base}/download"},
      {"builds", json::object{{kBuildKey, json::object{{"url", "{base}/download/build"},
                                                       {"sha256", std::string(64, '0')},
                                                       {"size", kBig}}}}}});
  writeFile(sb.root + "/release.json", release);
  startService({"--release", sb.root + "/release.json"});
  json::object slow{
      {"method", "GET"}, {"path", "/download/build"}, {"delay_ms", 300}, {"body_size", kBig}};
  server->script(slow);
  auto r = onTerminal({"update"});
  EXPECT_EQ(r.status, 1);
  const std::string downloading =
      "Downloading qil " + kNextVersion + " for " + kBuildKey + "...\r\n";
  ASSERT_EQ(r.out.substr(0, downloading.size()), downloading) << r.out;
  Capture c = splitAtErase(r.out.substr(downloading.size()));
  expectDrawnAndErased(c.progress, "Downloading");
  EXPECT_EQ(c.rest,
            "qil: the download does not match its SHA-256 checksum; nothing was changed\r\n");
}

}  // namespace
}  // namespace qiltest
