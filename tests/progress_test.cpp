// The progress line of large transfers: drawn and erased on a terminal (a pseudo-terminal made
// by script(1)), absent from pipes.
#include <unistd.h>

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
// "\r<blanks>\r") and what follows it.
struct Capture {
  std::string progress, rest;
};

Capture splitAtErase(const std::string& text) {
  static const std::regex erase("\r +\r");
  std::smatch last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), erase);
       it != std::sregex_iterator(); ++it) {
    last = *it;
  }
  if (last.empty()) return {"", text};
  const std::size_t end = static_cast<std::size_t>(last.position(0) + last.length(0));
  return {text.substr(0, end), text.substr(end)};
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
  RunResult onTerminal(const std::vector<std::string>& args) const {
    std::string command = shellQuote(qilBinary());
    for (const auto& a : args)
      command += " " + shellQuote(a);
    return sb.runProgram({kScript, "-qec", command, "/dev/null"});
  }

  Sandbox sb;
  std::unique_ptr<DevServer> server;
};

// What is drawn: whole lines, each after a carriage return, ending with the erasing blanks.
void expectDrawnAndErased(const std::string& progress, const std::string& verb) {
  SCOPED_TRACE(progress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.find('\n'), std::string::npos);
  static const std::regex drawn(
      "(\r(Uploading|Downloading) [0-9.]+ (B|KiB|MiB) / 3\\.0 MiB \\([0-9]+%\\)"
      "(, [0-9.]+ (B|KiB|MiB|GiB)/s)? *)+\r +\r");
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
  expectDrawnAndErased(c.progress, "Uploading");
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

TEST_F(Progress, SelfUpdateDownloadErasesItsLineBeforeAFailure) {
  std::string release = json::serialize(json::object{
      {"version", "1.3.0"},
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
  const std::string downloading = "Downloading qil 1.3.0 for " + kBuildKey + "...\r\n";
  ASSERT_EQ(r.out.substr(0, downloading.size()), downloading) << r.out;
  Capture c = splitAtErase(r.out.substr(downloading.size()));
  expectDrawnAndErased(c.progress, "Downloading");
  EXPECT_EQ(c.rest,
            "qil: the download does not match its SHA-256 checksum; nothing was changed\r\n");
}

}  // namespace
}  // namespace qiltest
