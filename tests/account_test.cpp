// login, logout, list and delete through the binary against the stand-in service.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace qiltest {
namespace {

namespace json = boost::json;

// A record with all four fields, written by hand (not as qil writes it).
constexpr const char* kFullConfig =
    R"({"api_key":"oldkey","server":"https://paste.example","last_update_check":1700000000,)"
    R"("latest_version":"1.3.0"})"
    "\n";

// Fixture: each test gets a fresh DevServer and Sandbox, and the constructor points the binary at
// that server through the sandbox environment.
class Account : public ::testing::Test {
 protected:
  Account() { sb.env["QUILLNEST_URL"] = sv.baseUrl(); }

  // Writes a config holding the server's key, with mode 0600, so list and delete have a key
  // without running login.
  void logIn() { writeFile(sb.configFile(), R"({"api_key":"goodkey"})", 0600); }

  // The text printed before the key prompt. It names the server's own base URL, so each fixture
  // builds it.
  std::string hint() const {
    return "Your API key is on " + sv.baseUrl() + "/api-docs (log in, then press Show).\n";
  }
  std::string notLoggedIn() const {
    return "qil: you are not logged in: get your API key at " + sv.baseUrl() +
           "/api-docs and run qil login\n";
  }

  // Scripts the status and body the server answers with for POSTs on path.
  void scriptAnswer(const char* path, int status, const std::string& body) {
    sv.script({{"method", "POST"}, {"path", path}, {"status", status}, {"body", body}});
  }

  // The one request the server received since the last reset.
  json::object onlyRequest(const char* path) const {
    json::array seen = sv.requests();
    // Records a failure but returns an empty object when nothing arrived. The caller's comparison
    // then fails too, instead of calling back() on an empty array.
    EXPECT_EQ(seen.size(), 1u) << json::serialize(seen);
    if (seen.empty()) return {};
    const json::object& r = seen.back().as_object();
    EXPECT_EQ(r.at("method"), "POST");
    EXPECT_EQ(r.at("path"), path);
    return r.at("form").as_object();
  }

  // sv is declared before sb, and both are built before the constructor body runs, so baseUrl() is
  // ready when the environment is filled. The server is started with goodkey as its key.
  DevServer sv{{"--test-hooks", "--api-key", "goodkey"}};
  Sandbox sb;
};

TEST_F(Account, LoginTestsTheFirstWordAndSavesIt) {
  writeFile(sb.configFile(), kFullConfig, 0600);
  // The extra word is ignored. Only goodkey is tested, with limit 1. The saved file keeps the
  // other three fields in their order, pretty-printed.
  auto r = sb.run({"login", "goodkey", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Logged in. Key saved to " + shownPath(sb.configFile()) + "\n");
  // Only the new key is tested; the other fields stay as they were.
  EXPECT_EQ(onlyRequest("/api/list"), (json::object{{"api_key", "goodkey"}, {"limit", "1"}}));
  EXPECT_EQ(readFile(sb.configFile()),
            "{\n"
            "  \"api_key\": \"goodkey\",\n"
            "  \"server\": \"https://paste.example\",\n"
            "  \"last_update_check\": 1700000000,\n"
            "  \"latest_version\": \"1.3.0\"\n"
            "}");
}

TEST_F(Account, LoginPromptsForTheKey) {
  // The prompted line is trimmed of Unicode white space at both ends, including the trailing
  // ideographic space, and the second line is never used as the key.
  auto r = sb.run({"login"}, Stdin::pipe("\t goodkey \xe3\x80\x80\nsecond line\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            hint() + "API key: Logged in. Key saved to " + shownPath(sb.configFile()) + "\n");
  EXPECT_EQ(onlyRequest("/api/list"), (json::object{{"api_key", "goodkey"}, {"limit", "1"}}));
  EXPECT_EQ(readFile(sb.configFile()), "{\n  \"api_key\": \"goodkey\"\n}");
  if (!underWine()) {  // Windows has no modes
    // The key file is created readable by its owner only.
    EXPECT_EQ(fileMode(sb.configFile()), 0600u);
  }
}

TEST_F(Account, LoginWithoutKeyStopsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Stdin in;
    bool prompted;
  } cases[] = {
      {"spaces word", {"login", "  \t "}, Stdin::null(), false},
      {"ideographic space word", {"login", "\xe3\x80\x80"}, Stdin::null(), false},
      {"input at its end", {"login"}, Stdin::null(), true},
      {"closed input", {"login"}, Stdin::closed(), true},
      {"blank line", {"login"}, Stdin::pipe(" \t\r\n"), true},
  };
  // None of these reach the server or create the config. A word that trims to nothing, input at
  // its end, closed input and a blank line all end in "no key given". The prompt text appears only
  // when stdin was read.
  for (const auto& c : cases) {
    auto r = sb.run(c.args, c.in);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, (c.prompted ? hint() + "API key: " : "") + "qil: no key given\n") << c.name;
  }
  EXPECT_EQ(sv.requests().size(), 0u);
  EXPECT_FALSE(fileExists(sb.configFile()));
}

TEST_F(Account, RefusedKeyLeavesTheFileUntouched) {
  struct Case {
    const char* name;
    int status;  // 0: the server's own refusal
    std::string body;
    std::string want;
  } cases[] = {
      {"unknown key", 0, "", "qil: that key does not work (invalid API key)\n"},
      {"trimmed answer", 503, " \n down for maintenance \r\n",
       "qil: that key does not work (down for maintenance)\n"},
      {"empty answer", 201, "", "qil: that key does not work ()\n"},
  };
  writeFile(sb.configFile(), kFullConfig, 0600);
  // The file is written once and checked after every case, so a refused key must never rewrite it.
  // Status 0 lets the server refuse badkey itself. The other rows script a failure, and the reason
  // shown is the trimmed body; a 201 also counts as a refusal, even with an empty body.
  for (const auto& c : cases) {
    sv.reset();
    if (c.status != 0) scriptAnswer("/api/list", c.status, c.body);
    auto r = sb.run({"login", "badkey"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.want) << c.name;
    EXPECT_EQ(onlyRequest("/api/list"), (json::object{{"api_key", "badkey"}, {"limit", "1"}}))
        << c.name;
    EXPECT_EQ(readFile(sb.configFile()), kFullConfig) << c.name;
  }
}

TEST_F(Account, LoginReportsAFailedSave) {
  writeFile(sb.root + "/blocker", "not a folder");
  // A regular file sits where the config folder should be, so saving the key fails.
  sb.env["XDG_CONFIG_HOME"] = sb.root + "/blocker";
  auto r = sb.run({"login", "goodkey"});
  EXPECT_EQ(r.status, 1);
  // The message names no file, so the reason names the one in the way.
  EXPECT_TRUE(isFileFailure(r.err, "cannot save the key",
                            shownPath(sb.root + "/blocker") + ": Not a directory"))
      << r.err;
}

TEST_F(Account, LogoutClearsOnlyTheKey) {
  writeFile(sb.configFile(), kFullConfig, 0600);
  // Extra words and flags are ignored. Only the api_key field is dropped, and no request is sent.
  auto r = sb.run({"logout", "extra", "--words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Logged out.\n");
  EXPECT_EQ(readFile(sb.configFile()),
            "{\n"
            "  \"server\": \"https://paste.example\",\n"
            "  \"last_update_check\": 1700000000,\n"
            "  \"latest_version\": \"1.3.0\"\n"
            "}");
  EXPECT_EQ(sv.requests().size(), 0u);
}

TEST_F(Account, LogoutWithoutFileCreatesOne) {
  // With no file, logout still writes an empty object, created as 0600.
  auto r = sb.run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Logged out.\n");
  EXPECT_EQ(readFile(sb.configFile()), "{}");
  if (!underWine()) {  // Windows has no modes
    EXPECT_EQ(fileMode(sb.configFile()), 0600u);
  }
}

TEST_F(Account, LogoutIgnoresAFailedSave) {
  writeFile(sb.root + "/blocker", "not a folder");
  sb.env["XDG_CONFIG_HOME"] = sb.root + "/blocker";
  // The same blocked folder as for login, but logout still succeeds and leaves the blocking file
  // as it was.
  auto r = sb.run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Logged out.\n");
  EXPECT_EQ(readFile(sb.root + "/blocker"), "not a folder");
}

TEST_F(Account, ListAndDeleteNeedAKeyFirst) {
  const std::vector<std::vector<std::string>> cases = {
      {"list"},   {"list", "--bogus"},  {"ls", "-n"},
      {"delete"}, {"delete", "a", "b"}, {"rm", "ab-cd"},
  };
  writeFile(sb.configFile(), R"({"api_key":"","server":"https://paste.example"})", 0600);
  // All six fail with the same message, even with bad flags or the wrong number of words. The key
  // is checked before the arguments are, and no request is sent.
  for (const auto& args : cases) {
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args.size();
    EXPECT_EQ(r.out, "") << args[0] << " " << args.size();
    EXPECT_EQ(r.err, notLoggedIn()) << args[0] << " " << args.size();
  }
  EXPECT_EQ(sv.requests().size(), 0u);
}

TEST_F(Account, ListSendsLimitAndFolder) {
  struct Case {
    std::vector<std::string> args;
    json::object want;
  } cases[] = {
      {{"list"}, {{"api_key", "goodkey"}, {"limit", "50"}}},
      {{"list", "-n", "5", "-f", "work"},
       {{"api_key", "goodkey"}, {"limit", "5"}, {"folder", "work"}}},
      {{"ls", "--limit=many", "--folder", "a b&c"},
       {{"api_key", "goodkey"}, {"limit", "many"}, {"folder", "a b&c"}}},
      {{"list", "-n=", "--folder="}, {{"api_key", "goodkey"}, {"limit", "50"}}},
      {{"list", "stray", "-n", "3", "words"}, {{"api_key", "goodkey"}, {"limit", "3"}}},
  };
  // The limit is sent as given, even "many", and is 50 when missing or empty. An empty folder is
  // left out, and stray words are ignored.
  logIn();
  for (const auto& c : cases) {
    sv.reset();
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 0) << c.args.size() << " " << r.err;
    EXPECT_EQ(r.out, "No pastes yet.\n");
    EXPECT_EQ(onlyRequest("/api/list"), c.want) << json::serialize(c.want);
  }
}

TEST_F(Account, ListJsonPrintsTheAnswerAsIs) {
  logIn();
  // With --json the body is printed trimmed with one newline, never parsed. A failure status still
  // exits 1 with the trimmed body on stderr.
  auto r = sb.run({"list", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");

  scriptAnswer("/api/list", 200, " \n not json, [1,2 \n");
  r = sb.run({"list", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "not json, [1,2\n");
  EXPECT_EQ(r.err, "");

  scriptAnswer("/api/list", 500, "  broken  ");
  r = sb.run({"list", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qil: broken\n");
}

TEST_F(Account, ListAnswers) {
  struct Case {
    int status;
    std::string body;
    int exitStatus;
    std::string out, err;
  } cases[] = {
      {200, "[]", 0, "No pastes yet.\n", ""},
      {200, " null\n", 0, "No pastes yet.\n", ""},
      {200, "{}", 1, "", "qil: unexpected answer from the server\n"},
      {200, "", 1, "", "qil: unexpected answer from the server\n"},
      {200, "not json", 1, "", "qil: unexpected answer from the server\n"},
      {200, R"([{"id":"a")", 1, "", "qil: unexpected answer from the server\n"},
      {200, R"([{"id":"a","views":"many"}])", 1, "", "qil: unexpected answer from the server\n"},
      {500, "  boom \n", 1, "", "qil: boom\n"},
      {401, "", 1, "", "qil: \n"},
  };
  // A 200 body must be a JSON array or null. Any other shape, or a field of the wrong type such as
  // views as a string, is reported as an unexpected answer. A failure status prints the trimmed
  // body, even an empty one.
  logIn();
  for (const auto& c : cases) {
    scriptAnswer("/api/list", c.status, c.body);
    auto r = sb.run({"list"});
    EXPECT_EQ(r.status, c.exitStatus) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
  }
}

TEST_F(Account, ListPrintsTheTable) {
  const json::array answer = {
      {{"id", "Ab3dE6g8"},
       {"url", sv.baseUrl() + "/Ab3dE6g8"},
       {"title", "Crème brûlée à cafés"},
       {"syntax", "markdown"},
       {"size", 10},
       {"exposure", "public"},
       {"folder", "food"},
       {"views", 3},
       {"encrypted", nullptr},
       {"created", "2024-01-02T03:04:05Z"}},
      {{"id", "Zx9Yw8Vu"},
       {"title", "abcdefghijklmnopqrst"},
       {"syntax", ""},
       {"exposure", "unlisted"},
       {"views", 0},
       {"created", "2024-01-02T03:04:05.123456Z"}},
      {{"id", "Kk1Kk1Kk"},
       {"title", "a title of exactly thirty-four cps"},
       {"syntax", "go"},
       {"exposure", "public"},
       {"views", 12},
       {"created", "2024-01-02T04:04:05+01:00"}},
      {{"id", "Lm2Lm2Lm"},
       {"title", "a title of exactly thirty-five cps!"},
       {"syntax", "c"},
       {"exposure", "public"},
       {"views", 999999},
       {"created", "2024-06-30T23:59:59-01:00"}},
      {{"id", "Np3Np3Np"},
       {"title", ""},
       {"syntax", "text"},
       {"exposure", "private"},
       {"views", 1},
       {"encrypted", "key"},
       {"created", "2024-01-02 03:04:05Z"}},
      {{"id", "Qr4Qr4Qr"},
       {"title", "secret plans"},
       {"exposure", "public"},
       {"views", 1234567},
       {"encrypted", true},
       {"created", ""}},
      {{"id", "St5St5St"},
       {"title", "an encrypted note, thirty cps."},
       {"exposure", "unlisted"},
       {"views", 5},
       {"encrypted", "pw"},
       {"created", "2024-01-02t03:04:05z"}},
  };
  logIn();
  sb.env["TZ"] = "UTC-1";  // POSIX form: one hour ahead of UTC
  for (const char* word : {"list", "ls"}) {
    scriptAnswer("/api/list", 200, json::serialize(answer));
    auto r = sb.run({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    // A title of up to 34 code points fits. A longer one is cut to 33 plus an ellipsis, with
    // accented letters counting one column each. Only a string in encrypted adds "[enc]"; null and
    // true do not. An empty title becomes "Untitled". Times are shown in local time to the minute,
    // so 23:59:59-01:00 becomes 01:59 the next day. A created value with a space instead of T is
    // printed as received, and an empty one leaves the column blank. A seven-digit view count
    // widens its column.
    EXPECT_EQ(r.out,
              "ID         TITLE                              SYNTAX     EXPOSURE   VIEWS  CREATED\n"
              "Ab3dE6g8   Crème brûlée à cafés               markdown   public         3  "
              "2024-01-02 04:04\n"
              "Zx9Yw8Vu   abcdefghijklmnopqrst                          unlisted       0  "
              "2024-01-02 04:04\n"
              "Kk1Kk1Kk   a title of exactly thirty-four cps go         public        12  "
              "2024-01-02 04:04\n"
              "Lm2Lm2Lm   a title of exactly thirty-five cp… c          public    999999  "
              "2024-07-01 01:59\n"
              "Np3Np3Np   [enc] Untitled                     text       private        1  "
              "2024-01-02 03:04:05Z\n"
              "Qr4Qr4Qr   secret plans                                  public    1234567  \n"
              "St5St5St   [enc] an encrypted note, thirty c…            unlisted       5  "
              "2024-01-02 04:04\n")
        << word;
  }
}

TEST_F(Account, DeleteByLinkUsesTheIdAlone) {
  logIn();
  auto [status, link] = sv.postForm("/api/paste", {{"api_key", "goodkey"}, {"content", "hi"}});
  ASSERT_EQ(status, 200) << link;
  // The paste is created directly on the server, so the first recorded request is that create call
  // and the delete is the second.
  const std::string id = link.substr(link.rfind('/') + 1);

  // The # fragment is dropped, and only the last path part of the link is sent as the id.
  auto r = sb.run({"delete", link + "#c2VjcmV0a2V5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Moved " + id + " to the trash (restore it at " + sv.baseUrl() +
                       "/my/trash within 7 days).\n");
  json::array seen = sv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].at("path"), "/api/delete");
  EXPECT_EQ(seen[1].at("form"), (json::object{{"api_key", "goodkey"}, {"id", id}}));

  // The deleted paste no longer appears in the list.
  r = sb.run({"list"});
  EXPECT_EQ(r.out, "No pastes yet.\n");
}

TEST_F(Account, DeleteNeedsOneGoodWord) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delete"}, "qil: usage: qil delete <id or link>\n"},
      {{"rm", "AbC123", "XyZ789"}, "qil: usage: qil delete <id or link>\n"},
      {{"delete", "ab-cd"}, "qil: \"ab-cd\" is not a paste id or link\n"},
  };
  logIn();
  // The word count is checked before the id, and an id with a hyphen is refused. No request is
  // sent in either case.
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(sv.requests().size(), 0u);
}

TEST_F(Account, DeleteReportsTheAnswerText) {
  logIn();
  scriptAnswer("/api/delete", 404, " paste not found\n");
  auto r = sb.run({"rm", "AbC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: paste not found\n");
  EXPECT_EQ(onlyRequest("/api/delete"), (json::object{{"api_key", "goodkey"}, {"id", "AbC123"}}));
}

// No server runs here, so the URL in the sandbox environment cannot be reached. Each command names
// that URL first, and login leaves the saved key as it was.
TEST(AccountOffline, CannotReachNamesTheBaseUrl) {
  Sandbox sb;
  writeFile(sb.configFile(), R"({"api_key":"goodkey"})", 0600);
  const std::string want = "qil: cannot reach " + sb.env["QUILLNEST_URL"] + ": ";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"login", "k"}, {"list"}, {"delete", "AbC123"}}) {
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    // The only newline must be the last character, so the reason fits on a single line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  EXPECT_EQ(readFile(sb.configFile()), R"({"api_key":"goodkey"})");
}

}  // namespace
}  // namespace qiltest
