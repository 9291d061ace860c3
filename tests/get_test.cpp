// get and open through the binary against the stand-in service.
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "paste_helpers.h"

namespace qiltest {
namespace {

// The server is started with this key and saveKey stores the same one, so a keyed request shows up
// as the query api_key=K1.
constexpr const char* kKey = "K1";

class Get : public ::testing::Test {
 protected:
  // --test-hooks turns on the /_test endpoints that script, requests and reset rely on;
  // QUILLNEST_URL replaces the sandbox's default URL so the binary talks to this server.
  Get() : sv({"--test-hooks", "--api-key", kKey}) { sb.env["QUILLNEST_URL"] = sv.baseUrl(); }

  // Stores a paste through the service's own protocol; returns its id.
  std::string store(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto [status, link] = sv.postForm("/api/paste", fields);
    if (status != 200) throw std::runtime_error("store failed: " + link);
    // The service answers with the paste's link; the id is what follows the last slash, e.g.
    // ".../AbC123" gives "AbC123".
    return link.substr(link.rfind('/') + 1);
  }

  // Makes the next raw request for `id` answer 200 with this body and headers.
  void scriptRaw(const std::string& id, const std::string& body,
                 const boost::json::object& headers = {}) {
    sv.script({{"method", "GET"},
               {"path", "/raw/" + id},
               {"status", 200},
               {"body", body},
               {"headers", headers}});
  }

  DevServer sv;
  Sandbox sb;
};

TEST_F(Get, FirstRequestCarriesOnlyTheSavedKey) {
  // No key is saved yet, so this first get must send no query at all.
  std::string id = store({{"content", "hello"}, {"title", ""}, {"exposure", "public"}});
  auto r = sb.run({"get", id});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "");

  saveKey(sb, kKey);
  // cat behaves as get here; the full raw link with ?dl=1 is reduced to its id, and -P is not sent
  // because no 401 came back, as the query check below shows.
  r = sb.run({"cat", sv.baseUrl() + "/raw/" + id + "?dl=1", "-P", "unused"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");

  auto reqs = sv.requests();
  // reqs[0] is the store, reqs[1] the keyless get, reqs[2] the keyed cat.
  ASSERT_EQ(reqs.size(), 3u);  // the store, then one request per run
  EXPECT_EQ(str(reqs[1].at("path")), "/raw/" + id);
  EXPECT_EQ(str(reqs[1].at("query")), "");
  // Header names are recorded in lower case.
  EXPECT_EQ(str(reqs[1].at("headers").at("user-agent")), "qil/" + kVersion);
  EXPECT_EQ(str(reqs[2].at("query")), "api_key=K1");
}

TEST_F(Get, PasswordRetryOnlyOnceAndOnlyAfter401) {
  saveKey(sb, kKey);
  struct Case {
    std::vector<std::string> args;  // "ID" stands for the stored paste's id
    std::vector<std::string> queries;
    std::string out, err;
  };
  // Each case lists the GET queries in order: the password goes out only on a second request after
  // a 401, a wrong password is not retried again, and a not-found answer ends the run after one
  // request even with -P given.
  const Case cases[] = {
      {{"get", "ID"},
       {"api_key=K1"},
       "",
       "qil: this paste is password protected: add --password\n"},
      {{"get", "ID", "-P", "wrong"},
       {"api_key=K1", "api_key=K1&password=wrong"},
       "",
       "qil: this paste is password protected: add --password\n"},
      {{"get", "ID", "--password", "p w"},
       {"api_key=K1", "api_key=K1&password=p+w"},
       "guarded\n",
       ""},
      {{"get", "Missing1", "-P", "p w"}, {"api_key=K1"}, "", "qil: paste not found\n"},
  };
  for (const auto& c : cases) {
    // reset empties the request log, so the query list holds only this case's requests; the
    // store's POST is filtered out below by method.
    sv.reset();
    std::string id =
        store({{"content", "guarded"}, {"title", ""}, {"exposure", "public"}, {"password", "p w"}});
    std::vector<std::string> args = c.args;
    if (args[1] == "ID") args[1] = id;
    auto r = sb.run(args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    // Cases that expect an error message must exit 1, the others 0.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    std::vector<std::string> queries;
    for (const auto& req : sv.requests()) {
      if (str(req.at("method")) == "GET") queries.push_back(str(req.at("query")));
    }
    EXPECT_EQ(queries, c.queries) << ::testing::PrintToString(c.args);
  }
}

TEST_F(Get, OutputAndTheFinalLineFeed) {
  struct Case {
    const char* name;
    std::string body;
    boost::json::object headers;
    std::string out;
  };
  // A line feed is added only when the content does not already end in one: "abc" prints "abc\n",
  // "a\r" prints "a\r\n", and empty content prints nothing at all.
  const Case cases[] = {
      {"line feed added", "abc", {}, "abc\n"},
      {"line feed kept", "abc\n", {}, "abc\n"},
      {"blank lines kept", "a\n\n", {}, "a\n\n"},
      {"carriage return is not a line feed", "a\r", {}, "a\r\n"},
      {"empty content prints nothing", "", {}, ""},
      {"empty X-Encrypted is no envelope", "{\"v\":1}", {{"X-Encrypted", ""}}, "{\"v\":1}\n"},
  };
  for (const auto& c : cases) {
    scriptRaw("AbC123", c.body, c.headers);
    auto r = sb.run({"get", "AbC123"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  // A non-empty header marks an envelope, which this body is not.
  scriptRaw("AbC123", "not an envelope", {{"X-Encrypted", "1"}});
  auto r = sb.run({"get", "AbC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: the encrypted data is damaged\n");
}

// The umask the children inherit, for the length of a scope.
class UmaskScope {
 public:
  // umask returns the previous mask, which is kept for the destructor to restore; children spawned
  // meanwhile inherit the new mask.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(Get, WritesTheFileWhole) {
  // With umask 022 a newly created file comes out as 0644.
  UmaskScope usual(022);
  scriptRaw("AbC123", "abc");
  auto r = sb.run({"get", "AbC123", "-o", "out.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // 3 bytes is the length of "abc"; the file gets no added line feed, and the save message goes to
  // stderr.
  EXPECT_EQ(r.err, "saved to out.txt (3 bytes)\n");
  EXPECT_EQ(readFile(sb.work + "/out.txt"), "abc");
  EXPECT_EQ(fileMode(sb.work + "/out.txt"), 0644u);

  // An existing file is overwritten whole and keeps its mode, as truncating it would.
  writeFile(sb.work + "/old.txt", "much longer old content", 0600);
  scriptRaw("AbC123", "new");
  // The long option also accepts the --output=file form.
  r = sb.run({"get", "AbC123", "--output=old.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(sb.work + "/old.txt"), "new");
  if (underWine()) return;  // modes, symbolic links and /dev/stdout are Unix things
  EXPECT_EQ(fileMode(sb.work + "/old.txt"), 0600u);

  // A new file is no more open than the user's umask allows: a decrypted paste stays private.
  {
    // Since 022 gave 0644, masking with 077 removes every group and other bit and should leave
    // 0600.
    UmaskScope strict(077);
    scriptRaw("AbC123", "secret");
    r = sb.run({"get", "AbC123", "-o", "private.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileMode(sb.work + "/private.txt"), 0600u);
  }

  // A symbolic link keeps pointing at the file, which gets the content.
  writeFile(sb.work + "/target.txt", "old");
  // The link target is relative, so it resolves inside sb.work.
  std::filesystem::create_symlink("target.txt", sb.work + "/link.txt");
  scriptRaw("AbC123", "through the link");
  r = sb.run({"get", "AbC123", "-o", "link.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(sb.work + "/link.txt"));
  EXPECT_EQ(readFile(sb.work + "/target.txt"), "through the link");

  // Devices and pipes are written in place.
  scriptRaw("AbC123", "to the pipe");
  // /dev/stdout is the harness's stdout pipe, so the content arrives in r.out without an added
  // line feed; 11 bytes is "to the pipe".
  r = sb.run({"get", "AbC123", "-o", "/dev/stdout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "to the pipe");
  EXPECT_EQ(r.err, "saved to /dev/stdout (11 bytes)\n");

  // -o= is no file at all.
  scriptRaw("AbC123", "abc");
  // An empty -o= value means no file: the content goes to stdout with the usual final line feed,
  // and no save message is printed.
  r = sb.run({"get", "AbC123", "-o="});
  EXPECT_EQ(r.out, "abc\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Get, FailedWriteLeavesTheOldFileAndNoPartialOne) {
  if (underWine()) GTEST_SKIP() << "needs a shell and a file-size limit";
  writeFile(sb.work + "/old.txt", "old content", 0640);
  // body_size asks the server for a 200000-byte body, far more than the file-size limit below
  // allows.
  sv.script({{"method", "GET"}, {"path", "/raw/AbC123"}, {"status", 200}, {"body_size", 200000}});
  // A file-size limit makes the write fail part-way (EFBIG once the signal is ignored).
  auto r = sb.runProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"",
                          qilBinary(), "get", "AbC123", "-o", "old.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: cannot write old.txt: File too large\n");
  EXPECT_TRUE(readFile(sb.work + "/old.txt") == "old content");  // no 200 kB dump on failure
  EXPECT_EQ(fileMode(sb.work + "/old.txt"), 0640u);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(sb.work))
    entries += !e.is_directory();
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
}

TEST_F(Get, FailuresAndTheirMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string reason;  // of a file failure: then err is what the message says before it
  };
  // "get -o x" has no id, "ab-cd" is rejected as an id, and a link with more path after the id
  // gets its own message; /dev/full fails every write with ENOSPC.
  const Case cases[] = {
      {{"get"}, "qil: usage: qil get <id or link> [-o file]\n", ""},
      {{"get", "a", "b"}, "qil: usage: qil get <id or link> [-o file]\n", ""},
      {{"get", "-o", "x"}, "qil: usage: qil get <id or link> [-o file]\n", ""},
      {{"get", "ab-cd"}, "qil: \"ab-cd\" is not a paste id or link\n", ""},
      {{"get", "https://q.example/AbC123/?x=1"}, "qil: give a paste id or link\n", ""},
      {{"get", "AbC123", "-o", "no/such/folder/x"},
       "cannot write no/such/folder/x",
       "No such file or directory"},
      {{"get", "AbC123", "-o", "/dev/full"}, "cannot write /dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    sv.reset();
    // The raw answer is scripted for every case, even those that fail before any request is made.
    scriptRaw("AbC123", "abc");
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    if (c.reason.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(isFileFailure(r.err, c.err, c.reason)) << r.err;
    }
  }
  // The failed write into a missing folder must not have created that folder.
  EXPECT_FALSE(fileExists(sb.work + "/no"));

  sv.reset();
  // The 500 body is trimmed of surrounding spaces and line feeds and shown after "qil: ".
  sv.script({{"method", "GET"}, {"path", "/raw/AbC123"}, {"status", 500}, {"body", " boom \n"}});
  auto r = sb.run({"get", "AbC123"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: boom\n");

  saveKey(sb, kKey);
  // Nothing answers at this address; the message must start with "cannot reach" and the URL, and
  // must not contain the saved key, even though the request would have carried it.
  sb.env["QUILLNEST_URL"] = "http://127.0.0.1:9";
  r = sb.run({"get", "AbC123", "-P", "s3cret"});
  EXPECT_EQ(r.status, 1);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(r.err.rfind("qil: cannot reach http://127.0.0.1:9: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
}

TEST_F(Get, OpenHandsThePageLinkToTheBrowser) {
  struct Case {
    std::string ref, url;
  };
  // The leading space is trimmed, the /raw/ path and ?x=1 query are dropped, the host becomes the
  // configured base URL, and the fragment is kept whole, since an encrypted paste's key travels in
  // it; an empty fragment is dropped.
  const Case cases[] = {
      {" https://q.example/raw/AbC123?x=1#key/?#", sv.baseUrl() + "/AbC123#key/?#"},
      {"AbC123#", sv.baseUrl() + "/AbC123"},
  };
  for (const auto& c : cases) {
    // The previous case's args file is removed, so awaitFile sees only what this run writes.
    std::remove((sb.bin + "/xdg-open.args").c_str());
    recordingStub(sb, "xdg-open");
    auto r = sb.run({"open", c.ref});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(awaitFile(sb.bin + "/xdg-open.args"), c.url + "\n");
  }
  auto r = sb.run({"open", "ab cd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: \"ab cd\" is not a paste id or link\n");
  // The server was never reset in this test, so zero requests shows that open contacts it in no
  // case, not even for a valid reference.
  EXPECT_EQ(sv.requests().size(), 0u);
}

}  // namespace
}  // namespace qiltest
