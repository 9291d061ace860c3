// The Windows build's own behaviour, end to end under wine: where its configuration lives, how it
// installs itself, and what it does with an answer it cannot unpack. Skipped for other builds.

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"
#include "paste_helpers.h"

namespace qiltest {
namespace {

namespace fs = std::filesystem;

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underWine()) GTEST_SKIP() << "for the Windows build, run under wine";
  }
};

TEST_F(Windows, ConfigurationLivesInAppDataElseTheCurrentFolder) {
  Sandbox sb;
  sb.env["AppData"] = winePath(sb.home + "/Roaming");
  auto r = sb.run({"logout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(sb.home + "/Roaming/quillnest/config.json"), "{}");

  // No AppData: a folder "quillnest" in the working folder.
  sb.env["AppData"] = "";
  r = sb.run({"logout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(sb.work + "/quillnest/config.json"), "{}");
  EXPECT_FALSE(fileExists(sb.configHome + "/quillnest"));
}

TEST_F(Windows, SavedKeyIsReadBackAndSentWithBackslashPaths) {
  DevServer sv({"--test-hooks", "--api-key", "K1"});
  Sandbox sb;
  sb.env["QUILLNEST_URL"] = sv.baseUrl();
  auto r = sb.run({"login", "K1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Logged in. Key saved to " + winePath(sb.configFile()) + "\n");
  EXPECT_NE(r.err.find("\\quillnest\\config.json"), std::string::npos);

  // A file named with a Windows path; the title is its base name.
  writeFile(sb.work + "/sub/Notes.PY", "print(2)");
  r = sb.run({"sub\\Notes.PY", "--no-copy"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto form = sv.requests().back().at("form").as_object();
  EXPECT_EQ(str(form.at("api_key")), "K1");
  EXPECT_EQ(str(form.at("title")), "Notes.PY");
  EXPECT_EQ(str(form.at("syntax")), "python");
}

TEST_F(Windows, CompressedAnswerThatCannotBeUnpackedIsNoContent) {
  // wine's WinHTTP cannot unpack, so it asks for nothing compressed; an answer that comes packed
  // anyway must not pass for the paste.
  DevServer sv({"--test-hooks"});
  Sandbox sb;
  sb.env["QUILLNEST_URL"] = sv.baseUrl();
  sv.script({{"method", "GET"},
             {"path", "/raw/AbC123"},
             {"status", 200},
             {"body", "packed content"},
             {"gzip", true}});
  auto r = sb.run({"get", "AbC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("compressed (gzip)"), std::string::npos) << r.err;
  auto requests = sv.requests();
  ASSERT_FALSE(requests.empty());
  const auto& headers = requests.back().at("headers").as_object();
  EXPECT_FALSE(headers.contains("accept-encoding"));
  EXPECT_FALSE(headers.contains("accept"));
}

TEST_F(Windows, InstallCopiesIntoLocalAppDataPrograms) {
  Sandbox sb;
  const std::string folder = sb.home + "/AppData/Local/Programs/qil";
  const std::string target = folder + "/qil.exe";
  auto r = sb.run({"install"});
  // wine's powershell is a stub that ends with status 0 and changes nothing, so the PATH step
  // reports success here; its script is checked by the unit tests.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Installed to " + winePath(target) + "\nOpen a NEW terminal and type: qil help\n");
  EXPECT_TRUE(readFile(target) == readFile(qilBinary()));

  // Run from the target, nothing is copied over itself.
  r = sb.runAs(target, {"install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(target) == readFile(qilBinary()));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Windows, ListShowsTimesInTheSystemZoneNotATzVariable) {
  // wine gives Windows programs the time zone of the host's C library for the wine process,
  // which TZ of that process sets: a zone name here pins the system zone qil must use. The same
  // TZ also reaches qil's own environment, where the C runtime would read it in a syntax of its
  // own (a name or a <+0530> form it cannot read, so hours or days off).
  DevServer sv({"--test-hooks", "--api-key", "K1"});
  Sandbox sb;
  sb.env["QUILLNEST_URL"] = sv.baseUrl();
  saveKey(sb, "K1");
  const std::string answer = R"([{"id":"Ab3dE6g8","title":"winter","exposure":"public","views":1,)"
                             R"("created":"2024-01-02T03:04:05Z"},)"
                             R"({"id":"Zx9Yw8Vu","title":"summer","exposure":"public","views":2,)"
                             R"("created":"2024-07-01T12:00:00Z"}])";
  struct Case {
    const char* zone;
    const char* winter;
    const char* summer;
  } cases[] = {
      {"Asia/Kolkata", "2024-01-02 08:34", "2024-07-01 17:30"},
      {"America/New_York", "2024-01-01 22:04", "2024-07-01 08:00"},
      {"<+0530>-5:30", "2024-01-02 08:34", "2024-07-01 17:30"},
      {"UTC", "2024-01-02 03:04", "2024-07-01 12:00"},
  };
  for (const auto& c : cases) {
    sb.env["TZ"] = c.zone;
    sv.script({{"method", "POST"}, {"path", "/api/list"}, {"status", 200}, {"body", answer}});
    auto r = sb.run({"list"});
    ASSERT_EQ(r.status, 0) << c.zone << ": " << r.err;
    // The time column ends each row.
    EXPECT_NE(r.out.find(std::string("  ") + c.winter + "\nZx9Yw8Vu"), std::string::npos)
        << c.zone << "\n"
        << r.out;
    EXPECT_TRUE(r.out.ends_with(std::string("  ") + c.summer + "\n")) << c.zone << "\n" << r.out;
  }
}

}  // namespace
}  // namespace qiltest
