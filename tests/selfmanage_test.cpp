// The update check and its notice, the self-update and the install, through the binary against
// the stand-in service.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace qiltest {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

#if defined(__aarch64__)
const std::string kBuildKey = "linux-arm64";
#else
const std::string kBuildKey = underWine() ? "windows-amd64" : "linux-amd64";
#endif

const std::string kNotice = "\n  A new version of qil is available: " + kVersion + " -> " +
                            kNextVersion + "\n  Run:  qil update\n\n";

int64_t now() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string releaseJson(const std::string& version, const std::string& digest = "",
                        const std::string& buildKey = kBuildKey,
                        const std::string& signature = "") {
  json::object release{{"version", version}, {"page", "{base}/download"}};
  json::object builds;
  if (!digest.empty()) {
    json::object build{{"url", "{base}/download/build"}, {"sha256", digest}, {"size", 1}};
    if (!signature.empty()) build["signature"] = signature;
    builds[buildKey] = build;
  }
  release["builds"] = builds;
  return json::serialize(release);
}

// The stand-in with test hooks, answering `release` for the version request and serving
// `build` as the download.
std::unique_ptr<DevServer> startService(Sandbox& sb, const std::string& release,
                                        const std::string& build = "",
                                        std::vector<std::string> extra = {}) {
  std::string releaseFile = sb.root + "/release.json";
  writeFile(releaseFile, release);
  std::vector<std::string> args = {"--test-hooks", "--release", releaseFile};
  if (!build.empty()) {
    std::string buildFile = sb.root + "/build.bin";
    writeFile(buildFile, build);
    args.insert(args.end(), {"--serve-build", buildFile});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  auto server = std::make_unique<DevServer>(args);
  sb.env["QUILLNEST_URL"] = server->baseUrl();
  return server;
}

std::size_t countRequests(const DevServer& server, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (r.as_object().at("path").as_string() == path) ++n;
  return n;
}

void seedConfig(const Sandbox& sb, const json::object& record) {
  writeFile(sb.configFile(), json::serialize(record), 0600);
}

// The next version request is answered after `ms` milliseconds.
void delayRelease(DevServer& server, int ms, const std::string& version = kNextVersion) {
  server.script({{"method", "GET"},
                 {"path", "/api/cli/version"},
                 {"status", 200},
                 {"body", releaseJson(version)},
                 {"delay_ms", ms}});
}

json::object savedConfig(const Sandbox& sb) {
  return json::parse(readFile(sb.configFile())).as_object();
}

// A private copy of qil that a test may replace or install.
std::string copyOfQil(const Sandbox& sb, const std::string& folder = "app",
                      const std::string& binary = qilBinary()) {
  std::string dir = sb.root + "/" + folder;
  fs::create_directories(dir);
  std::string exe = dir + "/qil";
  fs::copy_file(binary, exe, fs::copy_options::overwrite_existing);
  chmod(exe.c_str(), 0755);
  return exe;
}

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

RunResult runExe(const Sandbox& sb, const std::string& exe, std::vector<std::string> args) {
  return sb.runAs(exe, args);
}

// ---------------------------------------------------------------------------------------------
// The daily check and its notice

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.env.erase("QIL_NO_UPDATE_CHECK");
    server = startService(sb, releaseJson(kNextVersion));
  }
  std::size_t checks() const { return countRequests(*server, "/api/cli/version"); }

  Sandbox sb;
  std::unique_ptr<DevServer> server;
};

TEST_F(UpdateCheck, DueAfterADayRecordsTheReleaseAndAnnouncesIt) {
  int64_t seeded = now() - 86400;
  seedConfig(sb, {{"api_key", "k"}, {"last_update_check", seeded}});
  int64_t before = now();
  auto r = sb.run({"help"});
  int64_t after = now();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kNotice);
  EXPECT_EQ(checks(), 1u);
  auto saved = savedConfig(sb);
  EXPECT_EQ(saved.at("api_key").as_string(), "k");
  EXPECT_EQ(saved.at("latest_version").as_string(), kNextVersion);
  int64_t at = saved.at("last_update_check").as_int64();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);

  // The next run within the day asks nothing and still announces the recorded release.
  r = sb.run({"help"});
  EXPECT_EQ(r.err, kNotice);
  EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateCheck, NotDueWithinADayOrWithTheClockPutBack) {
  // The exact boundary (86399 vs 86400 s) is tested with a fixed clock in the unit tests; here
  // a margin keeps a second passing during the run from changing the answer.
  for (int64_t last : {now() - 86390, now(), now() + 3600}) {
    std::string seeded = json::serialize(json::object{{"last_update_check", last}});
    writeFile(sb.configFile(), seeded, 0600);
    auto r = sb.run({"help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << last;
    EXPECT_EQ(readFile(sb.configFile()), seeded);
  }
  EXPECT_EQ(checks(), 0u);
}

TEST_F(UpdateCheck, NoticeOnlyAtANormalEnd) {
  seedConfig(sb, {{"last_update_check", now()}, {"latest_version", kNextVersion}});
  auto ok = sb.run({"help"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, kNotice);

  auto failed = sb.run({"open"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "qil: usage: qil open <id or link>\n");

  // The excluded words arm nothing; the other name of the same command does.
  for (const auto& [word, err] :
       {std::pair<const char*, std::string>{"version", ""}, {"--version", ""}, {"-v", kNotice}}) {
    auto version = sb.run({word});
    EXPECT_EQ(version.out, "qil " + kVersion + "\n") << word;
    EXPECT_EQ(version.err, err) << word;
  }
}

// The check's connection opens while the command looks at its input: started without input,
// the run must never take that connection (or any other file) for piped input. A race, so it
// is run many times.
TEST_F(UpdateCheck, ClosedInputIsNeverTheCheck_sConnection) {
  // wine shows a Windows program a closed descriptor 0 as a file, where Windows has no handle.
  if (underWine()) GTEST_SKIP() << "no closed standard input under wine";
  for (int i = 0; i < 60; ++i) {
    std::remove(sb.configFile().c_str());  // due every time
    auto r = sb.run({}, Stdin::closed());
    ASSERT_EQ(r.status, 0) << "run " << i << ": " << r.err;
    ASSERT_EQ(r.out.rfind("qil " + kVersion + " - quillnest from the command line\n", 0), 0u)
        << r.out;
  }
}

TEST_F(UpdateCheck, AnyNonEmptySwitchTurnsBothOff) {
  seedConfig(sb, {{"last_update_check", 0}, {"latest_version", kNextVersion}});
  for (const char* value : {"0", "false", "1"}) {
    sb.env["QIL_NO_UPDATE_CHECK"] = value;
    auto r = sb.run({"help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << value;
  }
  EXPECT_EQ(checks(), 0u);
  sb.env["QIL_NO_UPDATE_CHECK"] = "";  // set but empty is unset
  EXPECT_EQ(sb.run({"help"}).err, kNotice);
  EXPECT_EQ(checks(), 1u);
}

TEST_F(UpdateCheck, SameOrOlderReleaseIsRecordedQuietly) {
  for (const std::string& version : {kVersion, std::string("1.1.0")}) {
    server.reset();
    server = startService(sb, releaseJson(version));
    seedConfig(sb, {{"last_update_check", 0}, {"latest_version", kNextVersion}});
    auto r = sb.run({"help"});
    EXPECT_EQ(r.err, "") << version;  // the recorded answer decides this run's notice
    EXPECT_EQ(savedConfig(sb).at("latest_version").as_string(), version);
  }
}

TEST_F(UpdateCheck, FailedCheckChangesNothingAndIsRetried) {
  seedConfig(sb, {{"api_key", "k"}, {"last_update_check", 5}});
  std::string before = readFile(sb.configFile());
  server->script({{"method", "GET"}, {"path", "/api/cli/version"}, {"status", 500}});
  auto r = sb.run({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(sb.configFile()), before);
  sb.run({"help"});
  EXPECT_EQ(checks(), 2u);
}

TEST_F(UpdateCheck, SlowCheckDoesNotHoldTheEnd) {
  // Answered after 2.5 s, within the request's own 3 s: only the 1.5 s cap at the end keeps
  // this run from seeing the answer.
  seedConfig(sb, {{"last_update_check", 0}});
  std::string before = readFile(sb.configFile());
  delayRelease(*server, 2500);
  auto r = sb.run({"help"}, Stdin::null(), std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(sb.configFile()), before);

  // With a 5 s delay the run ends as well, announcing the release recorded earlier.
  seedConfig(sb, {{"last_update_check", 0}, {"latest_version", kVersion + ".5"}});
  delayRelease(*server, 5000);
  r = sb.run({"help"}, Stdin::null(), std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\n  A new version of qil is available: " + kVersion + " -> " + kVersion +
                       ".5\n  Run:  qil update\n\n");
}

TEST_F(UpdateCheck, SaveKeepsTheKeyOfALogout) {
  // The check answers after the logout has saved; it must re-read the file, not write back
  // the key it started with.
  seedConfig(sb, {{"api_key", "k"}, {"server", "http://s"}, {"last_update_check", 0}});
  delayRelease(*server, 700);
  auto r = sb.run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string("Logged out.\n") + kNotice);
  auto saved = savedConfig(sb);
  EXPECT_FALSE(saved.contains("api_key"));
  EXPECT_EQ(saved.at("server").as_string(), "http://s");
  EXPECT_EQ(saved.at("latest_version").as_string(), kNextVersion);
  EXPECT_GT(saved.at("last_update_check").as_int64(), 0);
}

TEST(UpdateCheckLogin, SaveKeepsTheKeyOfALogin) {
  Sandbox sb;
  sb.env.erase("QIL_NO_UPDATE_CHECK");
  auto server = startService(sb, releaseJson(kNextVersion), "", {"--api-key", "fresh"});
  seedConfig(sb, {{"api_key", "stale"}, {"last_update_check", 0}});
  delayRelease(*server, 700);
  auto r = sb.run({"login", "fresh"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto saved = savedConfig(sb);
  EXPECT_EQ(saved.at("api_key").as_string(), "fresh");
  EXPECT_EQ(saved.at("latest_version").as_string(), kNextVersion);
}

TEST_F(UpdateCheck, OnlyTheSecondNameOfUpdateStartsTheCheck) {
  server.reset();
  server = startService(sb, releaseJson(kVersion));
  auto r = sb.run({"update"});
  EXPECT_EQ(r.out, "qil " + kVersion + " is the newest version.\n");
  EXPECT_EQ(checks(), 1u);
  seedConfig(sb, {{"last_update_check", 0}});
  r = sb.run({"upgrade"});
  EXPECT_EQ(r.out, "qil " + kVersion + " is the newest version.\n");
  EXPECT_EQ(checks(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Self-update

TEST(SelfUpdate, CurrentOlderOrEmptyReleaseIsRecordedAndNamed) {
  for (const std::string& version : {kVersion, std::string("1.1.9"), std::string()}) {
    Sandbox sb;
    auto server = startService(sb, releaseJson(version));
    seedConfig(sb, {{"api_key", "k"}, {"latest_version", "1.9.0"}});
    int64_t before = now();
    auto r = sb.run({"update"});
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, "qil " + kVersion + " is the newest version.\n") << version;
    EXPECT_EQ(r.err, "") << version;
    auto saved = savedConfig(sb);
    EXPECT_EQ(saved.at("api_key").as_string(), "k");
    EXPECT_GE(saved.at("last_update_check").as_int64(), before);
    if (!version.empty()) {
      EXPECT_EQ(saved.at("latest_version").as_string(), version);
    } else {
      EXPECT_FALSE(saved.contains("latest_version"));  // the earlier record is gone
    }
  }
}

TEST(SelfUpdate, UnreachableServiceEndsTheRun) {
  Sandbox sb;
  auto r = sb.run({"update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qil: cannot check for updates: ", 0), 0u) << r.err;
  EXPECT_FALSE(fileExists(sb.configFile()));
}

TEST(SelfUpdate, NoBuildForThisPlatform) {
  Sandbox sb;
  auto server = startService(sb, releaseJson(kNextVersion, std::string(64, 'a'), "plan9-mips"));
  auto r = sb.run({"update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qil: there is no build for " + kBuildKey + " yet; see " + server->baseUrl() +
                       "/download\n");
  EXPECT_EQ(savedConfig(sb).at("latest_version").as_string(), kNextVersion);
}

class SelfUpdateSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = copyOfQil(sb);
    dir = fs::path(exe).parent_path().string();
    original = readFile(exe);
    // A runnable new build that differs from the running one: bytes after an ELF image are
    // ignored by the loader.
    next = original + "\nanother build\n";
  }
  void serve(const std::string& digest) {
    server = startService(sb, releaseJson(kNextVersion, digest), next);
  }
  std::string downloading() const {
    return "Downloading qil " + kNextVersion + " for " + kBuildKey + "...\n";
  }

  Sandbox sb;
  std::string exe, dir, original, next;
  std::unique_ptr<DevServer> server;
};

TEST_F(SelfUpdateSwap, SwapsInTheVerifiedBuild) {
  // Left by an earlier failure and an earlier update.
  writeFile(exe + ".new", "half a build", 0600);
  writeFile(exe + ".old", "an older build", 0755);
  serve(upper(sha256Hex(next)));  // letter case of the digest does not matter

  auto r = runExe(sb, exe, {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated qil " + kVersion + " -> " + kNextVersion + "\n");
  EXPECT_EQ(r.err, downloading());
  EXPECT_EQ(listing(dir), (std::set<std::string>{"qil", "qil.old"}));
  EXPECT_EQ(readFile(exe), next);
  EXPECT_EQ(readFile(exe + ".old"), original);
  if (!underWine()) {  // Windows has no modes
    EXPECT_EQ(fileMode(exe) & 0111, 0111u);
  }
  EXPECT_EQ(savedConfig(sb).at("latest_version").as_string(), kNextVersion);

  // The download carries no header of the program's own.
  for (const auto& req : server->requests()) {
    const auto& o = req.as_object();
    if (o.at("path").as_string() != "/download/build") continue;
    const auto& headers = o.at("headers").as_object();
    if (const auto* ua = headers.if_contains("user-agent")) {
      EXPECT_EQ(std::string(ua->as_string()).find("qil"), std::string::npos) << *ua;
    }
  }

  // The new build runs and clears the file left aside.
  auto second = runExe(sb, exe, {"version"});
  EXPECT_EQ(second.out, "qil " + kVersion + "\n");
  EXPECT_EQ(listing(dir), (std::set<std::string>{"qil"}));
}

TEST_F(SelfUpdateSwap, ThroughASymbolicLinkReplacesItsTarget) {
  serve(sha256Hex(next));
  std::string linkDir = sb.root + "/links";
  fs::create_directories(linkDir);
  fs::create_symlink(exe, linkDir + "/qil");
  auto r = runExe(sb, linkDir + "/qil", {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(linkDir + "/qil"));
  EXPECT_EQ(listing(linkDir), (std::set<std::string>{"qil"}));
  EXPECT_EQ(readFile(exe), next);
  EXPECT_EQ(readFile(exe + ".old"), original);
}

TEST_F(SelfUpdateSwap, LinkPlantedAsTheNewFileIsNeverWrittenThrough) {
  if (underWine()) GTEST_SKIP() << "symbolic links are a Unix thing here";
  serve(sha256Hex(next));
  const std::string victim = sb.root + "/victim";
  writeFile(victim, "keep");
  // Someone who may write to the folder plants the link again the moment ".new" is gone, as
  // between the removal of a stale one and the creation of the new one.
  std::atomic<bool> stop{false};
  std::thread planter([&] {
    while (!stop)
      (void)::symlink(victim.c_str(), (exe + ".new").c_str());
  });
  for (int i = 0; i < 5; ++i) {
    // At the lowest priority, so the planter gets its turn between any two steps.
    auto r = sb.runProgram({"/usr/bin/nice", "-n", "19", exe, "update"});
    if (r.status == 0) {
      EXPECT_EQ(r.out, "Updated qil " + kVersion + " -> " + kNextVersion + "\n");
    } else {
      EXPECT_EQ(r.err.rfind(downloading() + "qil: cannot write " + exe + ".new: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("File exists (try running from a folder you can write to)\n"),
                std::string::npos)
          << r.err;
    }
  }
  stop = true;
  planter.join();
  EXPECT_TRUE(readFile(victim) == "keep");  // not the build (too long to print)
}

TEST_F(SelfUpdateSwap, RefusedDownloadsChangeNothing) {
  struct Case {
    const char* name;
    std::string digest;
    bool notFound;
    std::string err;
  };
  const std::string mismatch =
      "qil: the download does not match its SHA-256 checksum; nothing was changed\n";
  const Case cases[] = {
      {"other bytes", sha256Hex("something else"), false, mismatch},
      {"trailing space", sha256Hex(next) + " ", false, mismatch},
      {"404", sha256Hex(next), true, "qil: download failed: server answered 404\n"},
  };
  for (const auto& c : cases) {
    server.reset();
    serve(c.digest);
    if (c.notFound)
      server->script({{"method", "GET"}, {"path", "/download/build"}, {"status", 404}});
    auto r = runExe(sb, exe, {"update"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, downloading() + c.err) << c.name;
    EXPECT_EQ(listing(dir), (std::set<std::string>{"qil"})) << c.name;
    EXPECT_EQ(readFile(exe), original) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// A build with a release key takes only what that key signed

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Pkey fixtureKey() {
  std::unique_ptr<FILE, decltype(&fclose)> f(
      fopen((sourceDir() + "/tests/fixtures/release-key/private.pem").c_str(), "r"), &fclose);
  if (!f) return {nullptr, &EVP_PKEY_free};
  return {PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

// Base64 of the DER ECDSA signature over SHA-256 of `bytes`.
std::string sign(EVP_PKEY* key, const std::string& bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t len = 0;
  std::string der;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, bytes.size()) != 1) {
    ADD_FAILURE() << "cannot sign";
    return "";
  }
  der.resize(len);
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len, data, bytes.size());
  der.resize(len);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                      reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return b64;
}

class SignedUpdate : public SelfUpdateSwap {
 protected:
  void SetUp() override {
    exe = copyOfQil(sb, "app", signedQilBinary());
    dir = fs::path(exe).parent_path().string();
    original = readFile(exe);
    next = original + "\nanother build\n";
    ASSERT_TRUE(key) << "no test fixture key";
  }
  void serveSigned(const std::string& build, const std::string& signature) {
    server.reset();
    server =
        startService(sb, releaseJson(kNextVersion, sha256Hex(build), kBuildKey, signature), build);
  }
  Pkey key = fixtureKey();
};

TEST_F(SignedUpdate, InstallsWhatTheReleaseKeySigned) {
  serveSigned(next, sign(key.get(), next));
  auto r = runExe(sb, exe, {"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated qil " + kVersion + " -> " + kNextVersion + "\n");
  EXPECT_TRUE(readFile(exe) == next);
  EXPECT_TRUE(readFile(exe + ".old") == original);
}

TEST_F(SignedUpdate, AnythingElseChangesNothing) {
  Pkey otherKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  ASSERT_TRUE(otherKey);
  // A changed build with its own digest: what a service that was broken into can offer.
  const std::string tampered = next + "#!/bin/sh\n";
  const struct {
    const char* name;
    std::string build;
    std::string signature;
  } cases[] = {
      {"no signature", next, ""},
      {"the signature of another build", tampered, sign(key.get(), next)},
      {"signed with another key", next, sign(otherKey.get(), next)},
      {"not base64", next, "not a signature"},
  };
  for (const auto& c : cases) {
    serveSigned(c.build, c.signature);
    auto r = runExe(sb, exe, {"update"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, downloading() +
                         "qil: the download is not signed with the qil release key; nothing was "
                         "changed\n")
        << c.name;
    EXPECT_EQ(listing(dir), (std::set<std::string>{"qil"})) << c.name;
    // Not EXPECT_EQ: a failure would print a diff of two whole executables.
    EXPECT_TRUE(readFile(exe) == original) << c.name;
  }

  // A build without a key goes by the digest alone, as ever.
  std::string plain = copyOfQil(sb, "plain");
  serveSigned(tampered, "not a signature");
  auto r = runExe(sb, plain, {"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(plain) == tampered);
}

// ---------------------------------------------------------------------------------------------
// Install

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underWine()) GTEST_SKIP() << "the Unix install; wine_test.cpp has the Windows one";
    exe = copyOfQil(sb);
    folder = sb.home + "/.local/bin";
    target = folder + "/qil";
    mode_t mask = umask(022);
    umask(mask);
    want = 0755 & ~mask;
  }
  std::string installed() const {
    return "Installed to " + target + "\nOpen a NEW terminal and type: qil help\n";
  }
  std::string hint() const {
    return "Add " + folder + " to PATH in your shell profile to run qil from anywhere.\n";
  }
  static ino_t inode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
  }

  Sandbox sb;
  std::string exe, folder, target;
  unsigned want = 0755;
};

TEST_F(Install, CopiesIntoTheHomeBinFolder) {
  auto r = runExe(sb, exe, {"install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, installed());
  EXPECT_EQ(r.err, hint());
  EXPECT_EQ(readFile(target), readFile(exe));
  EXPECT_EQ(fileMode(target), want);
  EXPECT_EQ(fileMode(sb.home + "/.local"), want);
  EXPECT_EQ(fileMode(folder), want);
  EXPECT_EQ(listing(folder), (std::set<std::string>{"qil"}));

  // The installed copy runs.
  EXPECT_EQ(runExe(sb, target, {"version"}).out, "qil " + kVersion + "\n");
}

TEST_F(Install, InstallingAgainCopiesUnlessRunFromTheTarget) {
  sb.env["PATH"] = sb.bin + ":" + folder;
  ASSERT_EQ(runExe(sb, exe, {"install"}).status, 0);
  ino_t first = inode(target);

  // From elsewhere: copied again, through a new file.
  auto again = runExe(sb, exe, {"install"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, installed());
  EXPECT_EQ(again.err, "");  // the folder is on PATH
  ino_t second = inode(target);
  EXPECT_NE(second, first);

  // From the target itself: nothing copied.
  auto self = runExe(sb, target, {"install"});
  EXPECT_EQ(self.status, 0);
  EXPECT_EQ(self.out, installed());
  EXPECT_EQ(inode(target), second);
}

TEST_F(Install, ReplacesATargetThatWasNotExecutable) {
  writeFile(target, "old copy", 0644);
  ASSERT_EQ(runExe(sb, exe, {"install"}).status, 0);
  EXPECT_EQ(readFile(target), readFile(exe));
  EXPECT_EQ(fileMode(target), want);
}

TEST_F(Install, NeedsAHomeFolder) {
  for (bool unset : {false, true}) {
    if (unset) {
      sb.env.erase("HOME");
    } else {
      sb.env["HOME"] = "";
    }
    auto r = runExe(sb, exe, {"install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qil: cannot find your home folder\n");
  }
  EXPECT_FALSE(fileExists(sb.home + "/.local"));
}

TEST_F(Install, FolderThatCannotBeMadeEndsTheRun) {
  writeFile(sb.home + "/.local", "a file where a folder should be");
  auto r = runExe(sb, exe, {"install"});
  EXPECT_EQ(r.status, 1);
  // The folder on the way that failed is named, once.
  EXPECT_EQ(r.err, "qil: cannot create " + folder + ": " + sb.home + "/.local: Not a directory\n");
}

}  // namespace
}  // namespace qiltest
