// Upload through the binary against the stand-in service: form fields, input choice, limits,
// answers, clipboard, browser, and the encrypted round trip with get.
#include <cstdio>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"
#include "paste_helpers.h"

namespace qiltest {
namespace {

// The same key is given to the service and, in some cases, saved to the config; "api_key=K1"
// appears in a body only when it is saved.
constexpr const char* kKey = "K1";

class Upload : public ::testing::Test {
 protected:
  // Each test gets a fresh service that requires the key, and a fresh sandbox whose environment
  // points the binary at that service.
  Upload() : sv({"--test-hooks", "--api-key", kKey}) { sb.env["QUILLNEST_URL"] = sv.baseUrl(); }

  std::size_t requestCount() const { return sv.requests().size(); }
  // Throws when nothing was logged, so a test fails clearly instead of indexing an empty list.
  boost::json::value lastRequest() const {
    auto all = sv.requests();
    if (all.empty()) throw std::runtime_error("no request was made");
    return all.back();
  }

  // Declared before sb, so it is constructed first and destroyed last.
  DevServer sv;
  Sandbox sb;
};

TEST_F(Upload, FormBodyHoldsTheFieldsSortedAndEncoded) {
  writeFile(sb.work + "/notes.txt", "hello world\n");
  // On POSIX this name literally contains the backslashes and the colon; the "Windows path" case
  // passes the same string and expects only "Main.LUA" as the title.
  writeFile(sb.work + "/D:\\work\\Main.LUA", "x");
  writeFile(sb.work + "/notes.py", "print(1)");
  writeFile(sb.work + "/-weird.sh", "echo");
  writeFile(sb.work + "/archive.tar.gz", "z");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // piped when not empty
    bool key;
    std::string body;
  };
  // Expected bodies list fields sorted by name, encode spaces as "+" and percent-encode other
  // reserved bytes, e.g. "p+w" becomes "p%2Bw" and "(" becomes "%28". Syntax comes from the option
  // in lower case, or from the file extension when the option is absent. In the UTF-16 case, the
  // two spaces after the byte-order mark are sent as "++", so that input is not treated as empty.
  const Case cases[] = {
      {"file wins over piped input",
       {"notes.txt"},
       "ignored",
       false,
       "content=hello+world%0A&exposure=public&title=notes.txt"},
      {"Windows path",
       {"D:\\work\\Main.LUA"},
       "",
       false,
       "content=x&exposure=public&syntax=lua&title=Main.LUA"},
      {"extension not in the table",
       {"upload", "archive.tar.gz"},
       "",
       false,
       "content=z&exposure=public&title=archive.tar.gz"},
      {"every option",
       {"up", "notes.py", "-t", "My title", "-s", "Lua", "-e", "1d", "-u", "--private", "-b", "-f",
        "Work dir", "-P", "p+w"},
       "",
       true,
       "api_key=K1&burn=1&content=print%281%29&expire=1D&exposure=private&folder=Work+dir&"
       "password=p%2Bw&syntax=lua&title=My+title"},
      {"empty values count as absent",
       {"--public", "-u", "-t=", "-s=", "-e=", "-f=", "-P=", "notes.py"},
       "",
       false,
       "content=print%281%29&exposure=unlisted&syntax=python&title=notes.py"},
      {"piped input has no defaults", {}, "hi", false, "content=hi&exposure=public&title="},
      {"dash reads the input",
       {"-", "-t", "T", "--syntax", "C"},
       "x y",
       true,
       "api_key=K1&content=x+y&exposure=public&syntax=c&title=T"},
      {"double dash ends the options",
       {"--", "-weird.sh"},
       "",
       false,
       "content=echo&exposure=public&syntax=bash&title=-weird.sh"},
      {"non-ASCII title and case mapping",
       {"-", "-t", "\xC3\xA9t\xC3\xA9", "-s", "\xC3\x80Z"},
       "x",
       false,
       "content=x&exposure=public&syntax=%C3%A0z&title=%C3%A9t%C3%A9"},
      {"UTF-16 spaces pass the emptiness test",
       {"-"},
       std::string("\xFF\xFE\x20\x00\x20\x00", 6),
       false,
       "content=++&exposure=public&title="},
  };
  for (const auto& c : cases) {
    if (underWine() && std::string(c.name) == "Windows path") continue;  // a drive path there
    // Clearing the log keeps the count at exactly one request per case.
    sv.reset();
    if (c.key) {
      saveKey(sb, kKey);
    } else {
      // Removing the config stops a key saved by an earlier case from adding api_key to this body.
      std::remove(sb.configFile().c_str());
    }
    // An empty input field means stdin is null, not an empty pipe.
    auto r = sb.run(c.args, c.input.empty() ? Stdin::null() : Stdin::pipe(c.input));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ASSERT_EQ(requestCount(), 1u) << c.name;
    auto req = lastRequest();
    EXPECT_EQ(str(req.at("method")), "POST") << c.name;
    EXPECT_EQ(str(req.at("path")), "/api/paste") << c.name;
    EXPECT_EQ(bodyOf(req), c.body) << c.name;
    // The output must be exactly the base URL, a slash, an alphanumeric id and a newline.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(sv.baseUrl() + "/[A-Za-z0-9]+\n"))) << r.out;
  }
}

TEST_F(Upload, HelpTextWhenNothingIsPipedAndNoDash) {
  struct Case {
    std::vector<std::string> args;
    Stdin in;
  };
  // Neither a null nor a closed stdin counts as piped input, and options alone, even after
  // "upload", do not start an upload.
  const Case cases[] = {
      {{}, Stdin::null()},
      {{}, Stdin::closed()},
      {{"upload", "-t", "ignored", "--private"}, Stdin::null()},
  };
  for (const auto& c : cases) {
    // wine shows a Windows program a closed descriptor 0 as a file, where Windows has no handle.
    if (underWine() && c.in.kind == Stdin::Kind::Closed) continue;
    auto r = sb.run(c.args, c.in);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out.rfind("qil " + kVersion + " - quillnest from the command line\n", 0), 0u)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The help text is printed without contacting the service in any case.
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(Upload, InputFromARedirectedFileCountsAsPiped) {
  writeFile(sb.root + "/input.txt", "from a file");
  // A stdin redirected from a regular file is read like a pipe.
  auto r = sb.run({}, Stdin::file(sb.root + "/input.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bodyOf(lastRequest()), "content=from+a+file&exposure=public&title=");
}

TEST_F(Upload, FailuresBeforeAnythingIsSent) {
  writeFile(sb.work + "/blank.txt", " \r\n\t\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // Blank, whitespace-only and Unicode-whitespace input all fail before any request. The key check
  // then fails --private whether or not -x is given.
  const Case cases[] = {
      {{"-"}, "", "qil: nothing to upload: the input is empty\n"},
      {{"blank.txt"}, "", "qil: nothing to upload: the input is empty\n"},
      // Unicode white space counts; the emptiness test runs before the key test.
      {{"--private"}, " \n\xE3\x80\x80\xC2\xA0", "qil: nothing to upload: the input is empty\n"},
      {{"--private"}, "x", "qil: --private needs an API key: run qil login first\n"},
      {{"-x", "--private"}, "x", "qil: --private needs an API key: run qil login first\n"},
  };
  for (const auto& c : cases) {
    auto r = sb.run(c.args, c.input.empty() ? Stdin::null() : Stdin::pipe(c.input));
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // The named file is read even though piped input is available, so its absence is an error.
  auto r = sb.run({"missing.txt"}, Stdin::pipe("ignored"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isFileFailure(r.err, "cannot read missing.txt", "No such file or directory"))
      << r.err;
  std::filesystem::create_directory(sb.work + "/somedir");
  r = sb.run({"somedir"}, Stdin::pipe("ignored"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isFileFailure(r.err, "cannot read somedir", "Is a directory")) << r.err;
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(Upload, PipedInputStopsAtTenMebibytes) {
  // 10 MiB is 10485760 bytes, so the appended 'b' is byte 10485761. A stored paste of exactly that
  // size with no 'b' shows that the input was cut off rather than refused.
  auto r = sb.run({"--no-copy"}, Stdin::pipe(std::string(10485760, 'a') + "b"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The stored paste, not the request log: it answers 10 MiB far faster.
  auto [status, stored] = sv.get("/raw/" + r.out.substr(r.out.rfind('/') + 1, 8));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(stored.size(), 10485760u);
  EXPECT_EQ(stored.find('b'), std::string::npos);
}

TEST_F(Upload, UTF8MarkAloneIsSentAsEmptyContent) {
  // It passes the emptiness test; the service then refuses the empty content.
  auto r = sb.run({"-"}, Stdin::pipe("\xEF\xBB\xBF"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(bodyOf(lastRequest()), "content=&exposure=public&title=");
  EXPECT_EQ(r.out, "");
}

TEST_F(Upload, AnswersOtherThan200AreFailures) {
  struct Case {
    int status;
    std::string body, err;
  };
  // The error is the trimmed answer body after "qil: ", even for a 2xx status other than 200; an
  // empty body leaves "qil: \n".
  const Case cases[] = {
      {201, "  created\n", "qil: created\n"},
      {500, "", "qil: \n"},
      {401, "invalid API key", "qil: invalid API key\n"},
  };
  for (const auto& c : cases) {
    sv.script({{"method", "POST"}, {"path", "/api/paste"}, {"status", c.status}, {"body", c.body}});
    auto r = sb.run({"-"}, Stdin::pipe("x"));
    EXPECT_EQ(r.status, 1) << c.status;
    EXPECT_EQ(r.out, "") << c.status;
    EXPECT_EQ(r.err, c.err) << c.status;
  }
  sb.env["QUILLNEST_URL"] = "http://127.0.0.1:9/";
  auto r = sb.run({"-"}, Stdin::pipe("x"));
  EXPECT_EQ(r.status, 1);
  // The trailing slash of the configured URL is absent from the message.
  EXPECT_EQ(r.err.rfind("qil: cannot reach http://127.0.0.1:9: ", 0), 0u) << r.err;
}

TEST_F(Upload, LinkIsTrimmedAndCopiedToTheClipboard) {
  sb.env["DISPLAY"] = ":0";
  recordingStub(sb, "xclip");
  // The answer has a leading space and a trailing CRLF, which are trimmed from both the printed
  // link and the clipboard copy.
  sv.script({{"method", "POST"},
             {"path", "/api/paste"},
             {"status", 200},
             {"body", " https://q.example/AbC123\r\n"}});
  auto r = sb.run({"-"}, Stdin::pipe("x"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://q.example/AbC123\n");
  // wine has no clip program: the copy fails there, so nothing is confirmed.
  EXPECT_EQ(r.err, underWine() ? "" : "(link copied to the clipboard)\n");
  if (underWine()) return;
  // The stub's recorded stdin and arguments show that the link is copied without a newline to the
  // clipboard selection.
  EXPECT_EQ(readFile(sb.bin + "/xclip.stdin"), "https://q.example/AbC123");
  EXPECT_EQ(readFile(sb.bin + "/xclip.args"), "-selection\nclipboard\n");
}

TEST_F(Upload, NoConfirmationWhenTheCopyFailsOrIsNotWanted) {
  sb.env["DISPLAY"] = ":0";
  // The stub is set up to fail, so the copy fails and no confirmation is printed even though the
  // upload succeeds.
  recordingStub(sb, "xclip", 1);
  auto r = sb.run({"-"}, Stdin::pipe("x"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // under wine too, whose missing clip program fails the copy the same way
  if (!underWine()) {
    EXPECT_TRUE(fileExists(sb.bin + "/xclip.stdin"));
  }

  recordingStub(sb, "xclip", 0);
  // With the earlier recording removed, its absence afterward shows that --no-copy never ran the
  // clip program.
  std::remove((sb.bin + "/xclip.stdin").c_str());
  r = sb.run({"-", "--no-copy"}, Stdin::pipe("x"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(sv.baseUrl() + "/[A-Za-z0-9]+\n"))) << r.out;
  EXPECT_FALSE(fileExists(sb.bin + "/xclip.stdin"));
}

TEST_F(Upload, EncryptedRoundTripWithKeyAndPassword) {
  // UTF-16LE text "hi" behind a byte-order mark: six bytes read, two after decoding.
  writeFile(sb.work + "/hi.txt", std::string("\xFF\xFE"
                                             "h\0i\0",
                                             6));
  sb.env["DISPLAY"] = ":0";
  recordingStub(sb, "xclip");
  recordingStub(sb, "xdg-open");
  auto r = sb.run({"hi.txt", "-x", "--open"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  // The fragment holds the key as 43 base64url characters, which is 32 bytes without padding.
  ASSERT_TRUE(std::regex_match(
      r.out, m, std::regex("(" + sv.baseUrl() + "/[A-Za-z0-9]+)#([A-Za-z0-9_-]{43})\n")))
      << r.out;
  std::string link = r.out.substr(0, r.out.size() - 1);
  std::string pageLink = m[1];
  auto form = lastRequest().at("form").as_object();
  EXPECT_EQ(str(form.at("enc")), "key");
  EXPECT_EQ(str(form.at("enc_size")), "2");  // "hi" after decoding, not the 6 bytes read
  EXPECT_EQ(str(form.at("title")), "hi.txt");
  // Neither encryption mode sends a password field to the service.
  EXPECT_FALSE(form.contains("password"));
  EXPECT_EQ(str(form.at("content")).rfind("{\"v\":1,\"alg\":\"AES-GCM\",\"iv\":\"", 0), 0u);
  // The same link, fragment and all, reaches the clipboard and the browser (stub scripts).
  if (!underWine()) {
    EXPECT_EQ(readFile(sb.bin + "/xclip.stdin"), link);
    EXPECT_EQ(awaitFile(sb.bin + "/xdg-open.args"), link + "\n");
  }

  r = sb.run({"get", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hi\n");
  // Without the fragment the key is missing, so the download is refused.
  r = sb.run({"get", pageLink});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: this paste is encrypted: use the full link including the part after #\n");

  r = sb.run({"-", "-x", "-P", "s3cret", "--no-copy"}, Stdin::pipe("secret text\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  // With a password, the link has no fragment.
  ASSERT_TRUE(std::regex_match(r.out, std::regex(sv.baseUrl() + "/[A-Za-z0-9]+\n"))) << r.out;
  link = r.out.substr(0, r.out.size() - 1);
  form = lastRequest().at("form").as_object();
  EXPECT_EQ(str(form.at("enc")), "pw");
  // 12 is the length of "secret text\n".
  EXPECT_EQ(str(form.at("enc_size")), "12");
  EXPECT_FALSE(form.contains("password"));
  // The password appears nowhere in the uploaded ciphertext.
  EXPECT_EQ(str(form.at("content")).find("s3cret"), std::string::npos);

  r = sb.run({"get", link, "-P", "s3cret"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secret text\n");
  r = sb.run({"get", link});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: this paste is encrypted with a password: add --password\n");
  // A wrong password gets a different error from a missing one.
  r = sb.run({"get", link, "--password=wrong"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qil: wrong password\n");
}

}  // namespace
}  // namespace qiltest
