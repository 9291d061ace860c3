/*
 * Tests version comparison, the completion handshake, and the whole background check against a
 * fake transport, a fixed clock and a temporary configuration folder. UpdateCheckTest points the
 * home and configuration variables at one TempDir and scripts the fake to offer kNextVersion. Each
 * test therefore starts with no file and a newer release on offer. Tests either wait on the signal
 * directly (runToEnd) or go through finishUpdateCheck to see the notice and the bounded wait as
 * well.
 */
#include "selfmanage/update_check.h"

#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "platform/files.h"
#include "testing/fake_transport.h"
#include "testing/files.h"
#include "testing/versions.h"

namespace qil {
namespace {

using namespace testkit;

TEST(Newer, ComparesPartsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // "v1.3.0" reads its first part as 0. "1.3.0-beta" wins on 3 > 2 despite its last part reading
  // 0. Values past the int64 range clamp, so "99999999999999999999" ties with kMax and is not
  // newer.
  const Case cases[] = {
      {"1.2.1", "1.2.0", true},
      {"1.10.0", "1.9.9", true},
      {"1.2", "1.2.0", false},
      {"1.2.0.1", "1.2.0", true},
      {"2", "1.9.9", true},
      {"v1.3.0", "1.2.0", false},
      {"1.3.0-beta", "1.2.0", true},
      {"1.2.0-beta", "1.2.0", false},
      {"1..3", "1.0.2", true},
      {"1.2.0", "1.2.0", false},
      {"1.2.0", "1.2.1", false},
      {"", "", false},
      {"", "0.0.0", false},
      {"0.0.1", "", true},
      {"1.-1", "1", false},
      {"1.+2", "1.1", true},
      {"01.002", "1.2", false},
      {"99999999999999999999", "9223372036854775807", false},
      {"9223372036854775808", "9223372036854775806", true},
      {"-99999999999999999999", "-9223372036854775807", false},
      {"-9223372036854775807", "-99999999999999999999", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(VersionPart, ReadsSignedDigitsOnly) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* part;
    int64_t want;
  };
  // Leading zeros keep v at 0, so the long zero-padded kMax never clamps early and reads exactly.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"+", 0},
      {"-", 0},
      {"--5", 0},
      {"+-5", 0},
      {"5a", 0},
      {"a5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"1_000", 0},
      {"0-beta", 0},
      {"\xd9\xa3", 0},  // a non-ASCII digit
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"00000000000000000000009223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"123456789012345678901234567890", kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(versionPart(c.part), c.want) << c.part;
}

TEST(CompletionSignal, WaitsUntilCompletedOrDeadline) {
  CompletionSignal s;
  // Nothing has completed yet, so the 10 ms wait must time out.
  EXPECT_FALSE(s.waitFor(std::chrono::milliseconds(10)));
  std::thread t([&] { s.complete(); });
  EXPECT_TRUE(s.waitFor(std::chrono::seconds(30)));
  t.join();
  s.complete();  // a second completion is harmless
  EXPECT_TRUE(s.isComplete());
  // A zero wait still succeeds, because the predicate is checked before any waiting.
  EXPECT_TRUE(s.waitFor(std::chrono::milliseconds(0)));
}

constexpr int64_t kNow = 1700000000;
const std::string kNotice = "\n  A new version of qil is available: " + kThisVersion + " -> " +
                            kNextVersion + "\n  Run:  qil update\n\n";

class UpdateCheckTest : public ::testing::Test {
 protected:
  // All three folder variables point at dir_, so the configuration path resolves inside the
  // temporary folder whichever of them it uses.
  UpdateCheckTest() {
    env_.set("HOME", dir_.path);
    env_.set("XDG_CONFIG_HOME", dir_.path);
    env_.set("AppData", dir_.path);
    env_.set("QUILLNEST_URL", "http://service.test");
    http_.answer = [](const HttpRequest&) {
      return ok(R"({"version":")" + kNextVersion + R"(","page":"p","builds":{}})");
    };
  }

  // Runs a whole check and waits for its end.
  void runToEnd(SharedConfig& shared) {
    auto signal = startUpdateCheck(deps_, shared);
    ASSERT_TRUE(signal);
    // The long bound turns a stuck check into a failure rather than a hang.
    ASSERT_TRUE(signal->waitFor(std::chrono::seconds(60)));
  }

  TempDir dir_;
  MapEnvironment env_;
  StringConsole console_;
  FixedClock clock_{kNow};
  FakeTransport http_;
  NoDesktop desktop_;
  // Declared after the members it refers to, since members initialize in declaration order.
  Deps deps_{console_, env_, clock_, http_, desktop_};
};

TEST_F(UpdateCheckTest, ChecksOnlyWhenADayHasPassed) {
  struct Case {
    const char* name;
    int64_t lastCheck;
    bool checks;
  };
  // kNow-86400 gives elapsed exactly 86400, so a check is due; kNow-86399 is one second short.
  // INT64_MIN is due through the unsigned difference, while INT64_MAX lies in the future and is
  // never due.
  const Case cases[] = {
      {"never checked", 0, true},
      {"exactly a day ago", kNow - 86400, true},
      {"a second short of a day", kNow - 86399, false},
      {"just now", kNow, false},
      {"clock put back", kNow + 5, false},
      {"far in the future", std::numeric_limits<int64_t>::max(), false},
      {"far in the past", std::numeric_limits<int64_t>::min(), true},
  };
  for (const auto& c : cases) {
    // A fresh transport per case, so sent() counts only this case's request.
    FakeTransport http;
    http.answer = http_.answer;
    Deps deps{console_, env_, clock_, http, desktop_};
    SharedConfig shared({"", "", c.lastCheck, ""});
    auto signal = startUpdateCheck(deps, shared);
    ASSERT_TRUE(signal->waitFor(std::chrono::seconds(60))) << c.name;
    EXPECT_EQ(http.sent().size(), c.checks ? 1u : 0u) << c.name;
    // Only a check that ran moves LastCheck to kNow.
    EXPECT_EQ(shared.snapshot().LastCheck, c.checks ? kNow : c.lastCheck) << c.name;
  }
}

TEST_F(UpdateCheckTest, SwitchTurnsCheckAndNoticeOff) {
  SharedConfig shared({"", "", 0, kNextVersion});
  // "0" is non-empty, so it turns checks off even though it reads as false.
  env_.set("QIL_NO_UPDATE_CHECK", "0");
  auto signal = startUpdateCheck(deps_, shared);
  EXPECT_TRUE(signal->isComplete());
  finishUpdateCheck(deps_, signal, shared);
  EXPECT_TRUE(http_.sent().empty());
  // The notice is suppressed too, although the loaded Latest is newer.
  EXPECT_EQ(console_.errText(), "");

  env_.set("QIL_NO_UPDATE_CHECK", "");  // set but empty counts as unset
  // LastCheck is still 0, so the check is due again now that the switch is empty.
  runToEnd(shared);
  EXPECT_EQ(http_.sent().size(), 1u);
}

TEST_F(UpdateCheckTest, RequestsTheReleaseWithThreeSeconds) {
  SharedConfig shared(Config{});
  runToEnd(shared);
  auto sent = http_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, "http://service.test/api/cli/version");
  EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(3000));
}

TEST_F(UpdateCheckTest, SuccessSavesWithTheKeyOnDisk) {
  // Another run logged in with a new key after this one loaded its record.
  ASSERT_EQ(saveConfig(env_, {"new-key", "http://srv", 5, "1.0.0"}), std::nullopt);
  SharedConfig shared({"old-key", "http://old", 0, "1.0.0"});
  runToEnd(shared);
  // The file keeps the key and server it had on disk, and only LastCheck and Latest change.
  EXPECT_EQ(loadConfig(env_), (Config{"new-key", "http://srv", kNow, kNextVersion}));
  // SharedConfig keeps its own key and server, because setCheck touches only the check fields.
  EXPECT_EQ(shared.snapshot(), (Config{"old-key", "http://old", kNow, kNextVersion}));
}

TEST_F(UpdateCheckTest, SuccessWithoutAFileSavesOnlyTheCheck) {
  SharedConfig shared({"k", "", 0, ""});
  runToEnd(shared);
  // The in-memory key "k" is not written: without a file, recordRelease starts from empty fields.
  EXPECT_EQ(loadConfig(env_), (Config{"", "", kNow, kNextVersion}));
}

TEST_F(UpdateCheckTest, OlderVersionIsRecordedButNotAnnounced) {
  http_.answer = [](const HttpRequest&) { return ok(R"({"version":"1.1.0"})"); };
  SharedConfig shared({"", "", 0, "1.3.0"});
  auto signal = startUpdateCheck(deps_, shared);
  finishUpdateCheck(deps_, signal, shared);
  // Latest is replaced by the older offered version. The test relies on 1.1.0 not being newer than
  // the running version, so no notice follows.
  EXPECT_EQ(loadConfig(env_), (Config{"", "", kNow, "1.1.0"}));
  EXPECT_EQ(console_.errText(), "");
}

TEST_F(UpdateCheckTest, FailuresChangeNothing) {
  struct Case {
    const char* name;
    std::function<Result<HttpResponse>(const HttpRequest&)> answer;
  };
  // Each failure ends runCheck before beginSave. LastCheck 7 makes every case due.
  const Case cases[] = {
      {"no connection", [](const HttpRequest&) { return Result<HttpResponse>(Error{"refused"}); }},
      {"status 500",
       [](const HttpRequest&) {
         HttpResponse r;
         r.status = 500;
         r.body = R"({"version":"9.9.9"})";
         return Result<HttpResponse>(r);
       }},
      {"not JSON", [](const HttpRequest&) { return ok("<html>"); }},
      {"empty version", [](const HttpRequest&) { return ok(R"({"version":"","page":"p"})"); }},
  };
  ASSERT_EQ(saveConfig(env_, {"k", "", 7, "1.0.0"}), std::nullopt);
  // Comparing bytes catches any rewrite of the file, not only a change in values.
  std::string before = *files::readFile(configPath(env_));
  for (const auto& c : cases) {
    http_.answer = c.answer;
    SharedConfig shared({"k", "", 7, "1.0.0"});
    auto signal = startUpdateCheck(deps_, shared);
    finishUpdateCheck(deps_, signal, shared);
    // These failures return quickly, so the signal completes within kFinishWait.
    EXPECT_TRUE(signal->isComplete()) << c.name;
    EXPECT_EQ(*files::readFile(configPath(env_)), before) << c.name;
    EXPECT_EQ(shared.snapshot(), (Config{"k", "", 7, "1.0.0"})) << c.name;
    EXPECT_EQ(console_.errText(), "") << c.name;
  }
}

TEST_F(UpdateCheckTest, NoticeFollowsTheFinishedCheck) {
  SharedConfig shared(Config{});
  // Config{} has LastCheck 0, so the check runs. The finish waits for it, and the notice then
  // shows the fetched kNextVersion.
  auto signal = startUpdateCheck(deps_, shared);
  finishUpdateCheck(deps_, signal, shared);
  EXPECT_EQ(console_.outText(), "");
  EXPECT_EQ(console_.errText(), kNotice);
}

TEST_F(UpdateCheckTest, SlowCheckIsLeftBehindAndTheLoadedValueNoticed) {
  http_.answer = [](const HttpRequest&) {
    // Offers a version beyond kNextVersion, so a save made after giving up would show in the file
    // or in SharedConfig.
    return ok(R"({"version":")" + testkit::nextMinorVersion(kNextVersion) + R"("})");
  };
  // The held send keeps the task from finishing within kFinishWait. With no save begun, abandon
  // succeeds and the finish returns after about 1.5 s.
  http_.hold();
  SharedConfig shared({"", "", 0, kNextVersion});
  auto signal = startUpdateCheck(deps_, shared);
  finishUpdateCheck(deps_, signal, shared);
  EXPECT_FALSE(signal->isComplete());
  EXPECT_EQ(console_.errText(), kNotice);
  // An answer after the run has given up is not saved: the process could end mid-save.
  http_.release();
  ASSERT_TRUE(signal->waitFor(std::chrono::seconds(60)));
  EXPECT_FALSE(files::exists(configPath(env_)));
  EXPECT_EQ(shared.snapshot().Latest, kNextVersion);
}

TEST_F(UpdateCheckTest, SaveUnderWayAtTheDeadlineIsWaitedFor) {
  // Another process holds the configuration lock past the 1.5 s wait, so the task's save has
  // begun but cannot finish in time; the lock is let go well within the grace that follows.
  std::mutex m;
  std::condition_variable cv;
  bool locked = false;
  // Holds the configuration lock for 1.9 s: past the 1.5 s wait, but within the 1.0 s grace that
  // follows. The task's save therefore begins but blocks.
  std::thread holder([&] {
    auto lock = lockConfig(env_);
    ASSERT_TRUE(lock.ok());
    {
      std::lock_guard<std::mutex> g(m);
      locked = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(1900));
  });
  {
    std::unique_lock<std::mutex> g(m);
    // The check must not start before the lock is held, or its save could finish before the holder
    // takes it.
    cv.wait(g, [&] { return locked; });
  }
  SharedConfig shared(Config{});
  auto signal = startUpdateCheck(deps_, shared);
  finishUpdateCheck(deps_, signal, shared);
  holder.join();
  EXPECT_TRUE(signal->isComplete());
  EXPECT_EQ(loadConfig(env_).Latest, kNextVersion);
  EXPECT_EQ(console_.errText(), kNotice);
}

TEST(CompletionSignal, FirstOfSaveAndAbandonWins) {
  CompletionSignal started;
  // After beginSave, abandon is refused, and the reverse holds for given.
  EXPECT_TRUE(started.beginSave());
  EXPECT_FALSE(started.abandon());

  CompletionSignal given;
  EXPECT_TRUE(given.abandon());
  EXPECT_FALSE(given.beginSave());

  CompletionSignal done;
  done.complete();
  // A completed task cannot be abandoned either, so the waiter does not wait through the grace.
  EXPECT_FALSE(done.abandon());
}

TEST_F(UpdateCheckTest, NotifyUpdatePrintsOnlyForANewerRelease) {
  struct Case {
    std::string latest;
    const char* noCheck;
    bool prints;
  };
  // "v9" reads as 0 and is not newer. kThisVersion + ".1" is newer through its extra part. "1" and
  // "false" are non-empty and turn the notice off.
  const Case cases[] = {
      {kNextVersion, "", true},   {"", "", false},
      {kThisVersion, "", false},  {"1.1.9", "", false},
      {kNextVersion, "1", false}, {kNextVersion, "false", false},
      {"v9", "", false},          {kThisVersion + ".1", "", true},
  };
  for (const auto& c : cases) {
    // A fresh console and environment per case, so each case's output is checked alone.
    StringConsole console;
    MapEnvironment env;
    env.set("QIL_NO_UPDATE_CHECK", c.noCheck);
    Deps deps{console, env, clock_, http_, desktop_};
    notifyUpdate(deps, {"", "", 0, c.latest});
    std::string want = c.prints ? "\n  A new version of qil is available: " + kThisVersion +
                                      " -> " + c.latest + "\n  Run:  qil update\n\n"
                                : "";
    EXPECT_EQ(console.errText(), want) << c.latest << " / " << c.noCheck;
    EXPECT_EQ(console.outText(), "");
  }
}

}  // namespace
}  // namespace qil
