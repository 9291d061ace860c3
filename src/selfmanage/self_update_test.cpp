/*
 * Drives cmdUpdate end to end against a fake transport and a temporary config folder; die is made
 * to throw, so each test reads the fatal message. offer scripts the release answer and download_
 * the build download, and run returns the message or "". The tests cover the no-update path and
 * its recorded check, a failed release request, a missing platform build, the shape of the
 * download request, checksum and signature refusals, and swapExecutable's renames.
 */
#include "selfmanage/self_update.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/die.h"
#include "desktop/desktop.h"
#include "platform/files.h"
#include "platform/version.h"
#include "testing/fake_transport.h"
#include "testing/files.h"
#include "testing/versions.h"

namespace qil {
namespace {

using namespace testkit;

// The fixed clock's time; tests expect it as the recorded check time.
constexpr int64_t kNow = 1700000000;
// SHA-256 of "build".
const char kBuildDigest[] = "44575cf5b28512d75644bf54a517dcef304ff809fd511747621b4d64f19aac66";

class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() {
    // Turns die into a FatalExit that run catches, so a failure ends the command rather than the
    // test process; the destructor restores the default.
    setFatalHandler(&throwingFatalHandler);
    // Points every config location variable at the temporary folder, so the test's config is read
    // and written there on any platform.
    env_.set("HOME", dir_.path);
    env_.set("XDG_CONFIG_HOME", dir_.path);
    env_.set("AppData", dir_.path);
    env_.set("QUILLNEST_URL", "http://service.test");
  }
  ~UpdateCommandTest() override { setFatalHandler(nullptr); }

  // The release answer names a build for this platform unless `buildKey` says otherwise.
  void offer(const std::string& version, const std::string& digest,
             const std::string& buildKey = std::string(kBuildKey),
             const std::string& signature = "") {
    std::string escaped;
    for (char c : digest)
      escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::string release = R"({"version":")" + version +
                          R"(","page":"http://service.test/download","builds":{")" + buildKey +
                          R"(":{"url":"http://files.test/qil","sha256":")" + escaped +
                          R"(","size":5,"signature":")" + signature + R"("}}})";
    // The release text is captured by copy, so a later offer replaces it; any other address gets
    // download_, read at send time, so a test may change download_ after calling offer.
    http_.answer = [release, this](const HttpRequest& r) -> Result<HttpResponse> {
      if (r.url == "http://service.test/api/cli/version") return ok(release);
      return download_;
    };
  }

  // Runs the command and returns the fatal message ("" when it returned).
  std::string run(Config config = {}) {
    try {
      cmdUpdate(deps_, config);
    } catch (const FatalExit& e) {
      return e.message;
    }
    return "";
  }

  TempDir dir_;
  MapEnvironment env_;
  StringConsole console_;
  FixedClock clock_{kNow};
  FakeTransport http_;
  NoDesktop desktop_;
  // Built from the members declared above it, which member order constructs first.
  Deps deps_{console_, env_, clock_, http_, desktop_};
  // By default the download is "build", whose digest is kBuildDigest.
  Result<HttpResponse> download_ = ok("build");
};

TEST_F(UpdateCommandTest, CurrentOrOlderReleaseIsRecordedAndNamed) {
  // The same, an older, an empty and a "v"-prefixed version all count as not newer than this
  // build.
  for (const std::string& version :
       {kThisVersion, std::string("1.1.9"), std::string(), std::string("v2.0.0")}) {
    offer(version, kBuildDigest);
    console_ = StringConsole();
    // The saved check time 5 and latest "1.9.0" are expected to become kNow and the offered
    // version, with key and server kept.
    ASSERT_EQ(saveConfig(env_, {"k", "http://srv", 5, "1.9.0"}), std::nullopt);
    EXPECT_EQ(run({"k", "http://srv", 5, "1.9.0"}), "") << version;
    EXPECT_EQ(console_.outText(), "qil " + kThisVersion + " is the newest version.\n") << version;
    EXPECT_EQ(console_.errText(), "") << version;
    EXPECT_EQ(loadConfig(env_), (Config{"k", "http://srv", kNow, version})) << version;
  }
  // The release request uses kReleaseTimeout, 15 seconds.
  EXPECT_EQ(http_.sent().back().timeout, std::chrono::milliseconds(15000));
}

TEST_F(UpdateCommandTest, SaveKeepsAKeyChangedByAnotherRun) {
  offer(kThisVersion, kBuildDigest);
  // This run started with "old"; another one logged out meanwhile.
  ASSERT_EQ(saveConfig(env_, {"", "http://srv", 5, ""}), std::nullopt);
  EXPECT_EQ(run({"old", "http://srv", 5, ""}), "");
  EXPECT_EQ(loadConfig(env_), (Config{"", "http://srv", kNow, kThisVersion}));
}

TEST_F(UpdateCommandTest, ReleaseRequestFailureEndsBeforeAnySave) {
  http_.answer = [](const HttpRequest&) { return Result<HttpResponse>(Error{"refused"}); };
  std::string msg = run();
  EXPECT_EQ(msg.rfind("cannot check for updates: ", 0), 0u) << msg;
  EXPECT_FALSE(files::exists(configPath(env_)));
}

TEST_F(UpdateCommandTest, MissingBuildNamesTheKeyAndPage) {
  offer(kNextVersion, kBuildDigest, "plan9-mips");
  EXPECT_EQ(run(), "there is no build for " + std::string(kBuildKey) +
                       " yet; see http://service.test/download");
  // The release was recorded before the platform lookup failed.
  EXPECT_EQ(loadConfig(env_).Latest, kNextVersion);  // saved before the lookup
  // Only the release request was sent: no download was tried.
  EXPECT_EQ(http_.sent().size(), 1u);
}

TEST_F(UpdateCommandTest, DownloadIsAPlainLongGet) {
  offer(kNextVersion, kBuildDigest);
  download_ = Error{"timed out"};
  EXPECT_EQ(run(), "download failed: timed out");
  EXPECT_EQ(console_.errText(),
            "Downloading qil " + kNextVersion + " for " + std::string(kBuildKey) + "...\n");
  auto sent = http_.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].url, "http://files.test/qil");
  // No headers: the build comes from a plain GET, with the long timeout and the size limit below.
  EXPECT_TRUE(sent[1].headers.empty());
  EXPECT_EQ(sent[1].timeout, std::chrono::milliseconds(300000));
  EXPECT_EQ(sent[1].maxBody, 104857600u);
}

TEST_F(UpdateCommandTest, BadDownloadsEndTheRun) {
  HttpResponse notFound;
  notFound.status = 404;
  notFound.body = "build";
  HttpResponse cut;
  cut.status = 200;
  cut.body = "bui";
  cut.bodyError = Error{"connection reset"};
  struct Case {
    const char* name;
    Result<HttpResponse> download;
    std::string digest;
    std::string want;
  };
  const std::string mismatch =
      "the download does not match its SHA-256 checksum; nothing was changed";
  // In check order: the status, then the body error, then the digest; the digest with a trailing
  // space or line end fails because it is only lowercased, never trimmed.
  const Case cases[] = {
      {"404", notFound, kBuildDigest, "download failed: server answered 404"},
      {"cut short", cut, kBuildDigest, "download failed: connection reset"},
      {"other digest", ok("build!"), kBuildDigest, mismatch},
      {"digest with a space", ok("build"), std::string(kBuildDigest) + " ", mismatch},
      {"digest with a line end", ok("build"), std::string(kBuildDigest) + "\n", mismatch},
      {"no digest", ok("build"), "", mismatch},
  };
  for (const auto& c : cases) {
    offer(kNextVersion, c.digest);
    download_ = c.download;
    EXPECT_EQ(run(), c.want) << c.name;
  }
}

TEST_F(UpdateCommandTest, BuildWithAReleaseKeyRefusesUnsignedDownloads) {
  // The test fixtures' key, and signatures made with it.
  static const std::uint8_t kKey[] = {
      0x04, 0x49, 0xee, 0x6f, 0x30, 0x28, 0xeb, 0xb4, 0x5a, 0x1f, 0xe1, 0x41, 0x12,
      0x46, 0xe5, 0x50, 0xb7, 0xad, 0x87, 0x64, 0x1b, 0x44, 0x72, 0xf1, 0x1e, 0x40,
      0x3d, 0x1b, 0x73, 0x36, 0x2f, 0xc5, 0xe2, 0xb4, 0x4a, 0x9e, 0x18, 0xd8, 0x1c,
      0x01, 0x25, 0x39, 0x6b, 0x62, 0xb2, 0x80, 0xe6, 0x1b, 0x92, 0x26, 0xe1, 0x7b,
      0xc7, 0xe6, 0x9e, 0x2e, 0x9d, 0xc4, 0x4c, 0x50, 0xeb, 0x12, 0x7f, 0x20, 0x82};
  const std::string ofBuild =
      "MEUCICLW4++U84kPKVfXtTQ+EMKhd+OjaOjyzHM8nFQXjMbTAiEAtWPvSdeCli4HrJM6U2Msw37km/"
      "0KNp70uD64ljCaZ9Q=";
  const std::string ofOther =
      "MEUCIQC76Uy1OVLlAPrXB//omM6UbxhVmVDwhZyzqKQU02lZGgIgTwX0VrY0ZfiP9TU6AzNfNvQ9kMDbN+Ib4J/"
      "q1Zo4pgo=";
  deps_.releaseKey = kKey;
  const std::string refused =
      "the download is not signed with the qil release key; nothing was changed";
  // Refused signatures: none, a valid one over other bytes, one with a character outside base64, a
  // truncated one, and the URL-safe alphabet, which standard decoding rejects.
  const struct {
    const char* name;
    std::string signature;
  } cases[] = {
      {"none", ""},
      {"of other bytes", ofOther},
      {"not base64", "%" + ofBuild.substr(1)},
      {"cut short", ofBuild.substr(0, 40)},
      {"url-safe alphabet",
       "MEUCICLW4--U84kPKVfXtTQ-EMKhd-OjaOjyzHM8nFQXjMbTAiEAtWPvSdeCli4HrJM6U2Msw37km_"
       "0KNp70uD64ljCaZ9Q="},
  };
  for (const auto& c : cases) {
    offer(kNextVersion, kBuildDigest, std::string(kBuildKey), c.signature);
    EXPECT_EQ(run(), refused) << c.name;
  }
  // The digest is still checked first: a signed release cannot excuse other bytes.
  offer(kNextVersion, kBuildDigest, std::string(kBuildKey), ofBuild);
  // The signature is over "build" but the body is "build!", so the digest check fails before the
  // signature is looked at.
  download_ = ok("build!");
  EXPECT_EQ(run(), "the download does not match its SHA-256 checksum; nothing was changed");
}

// Each leftover is replaced: the stale ".new" by the new build, which then becomes the executable,
// and the older ".old" by the previous executable.
TEST(SwapExecutable, PutsTheNewBuildInPlace) {
  TempDir dir;
  std::string exe = dir / "qil";
  ASSERT_EQ(files::writeFile(exe, "previous", 0755), std::nullopt);
  // Left by an earlier failure (not executable) and an earlier update.
  ASSERT_EQ(files::writeFile(exe + ".new", "stale new file", 0600), std::nullopt);
  ASSERT_EQ(files::writeFile(exe + ".old", "older build", 0755), std::nullopt);
  swapExecutable(exe, "next");
  EXPECT_EQ(*files::readFile(exe), "next");
  EXPECT_EQ(*files::readFile(exe + ".old"), "previous");
  EXPECT_FALSE(files::exists(exe + ".new"));
}

TEST(SwapExecutable, FailedMoveAsideRemovesTheNewFile) {
  setFatalHandler(&throwingFatalHandler);
  TempDir dir;
  // The file "gone" never exists, so moving it aside fails after ".new" was written, and that file
  // must then be removed.
  std::string exe = dir / "gone";
  try {
    swapExecutable(exe, "next");
    ADD_FAILURE() << "no failure";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.message.rfind("cannot replace " + exe + ": ", 0), 0u) << e.message;
  }
  setFatalHandler(nullptr);
  EXPECT_FALSE(files::exists(exe + ".new"));
  EXPECT_FALSE(files::exists(exe));
}

}  // namespace
}  // namespace qil
