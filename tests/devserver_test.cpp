// The local stand-in service itself: storage rules, the test hooks and scripted answers, seen
// from a plain HTTP client.
#include <gtest/gtest.h>

#include <httplib.h>

#include "harness.h"
#include "paste_helpers.h"

namespace qiltest {
namespace {

namespace json = boost::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

class StandIn : public ::testing::Test {
 protected:
  StandIn() : sv({"--test-hooks", "--api-key", "K1", "--api-key", "K2"}) {}

  // The 30-second read timeout is set on each new client, which is returned by value.
  httplib::Client client() const {
    httplib::Client c(sv.baseUrl());
    c.set_read_timeout(30, 0);
    return c;
  }

  // Uploads through the protocol and returns the new id.
  std::string upload(const Fields& fields) {
    // The answer to an upload is the link, the base URL followed by "/" and the id; the checks
    // below need the link to be exactly that.
    auto [status, link] = sv.postForm("/api/paste", fields);
    EXPECT_EQ(status, 200) << link;
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(link.rfind(sv.baseUrl() + "/", 0), 0u) << link;
    std::string id = link.substr(link.rfind('/') + 1);
    EXPECT_EQ(id.size(), 8u);
    for (char c : id)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
    return id;
  }

  DevServer sv;
};

TEST_F(StandIn, RawAnswersTheUploadedBytesExactly) {
  // The explicit length keeps the bytes past the embedded "\x00", which the C-string constructor
  // would drop. The form's special characters are part of the content and must come back
  // unchanged.
  const std::string bytes("a+b %2B&=\xff\xfe\x00\xc3(\n\r\x7f", 15);
  std::string plain = upload({{"content", bytes}});
  // enc marks the paste as encrypted; its raw answer then carries X-Encrypted: 1, which a plain
  // paste lacks.
  std::string sealed = upload({{"content", "{\"v\":1}"}, {"enc", "key"}, {"enc_size", "3"}});

  auto c = client();
  auto r = c.Get("/raw/" + plain);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, bytes);
  EXPECT_FALSE(r->has_header("X-Encrypted"));
  r = c.Get("/raw/" + sealed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"v\":1}");
  EXPECT_EQ(r->get_header_value("X-Encrypted"), "1");

  // The form decoding of a hand-written body: "+" is a space, a "%" without two hex digits
  // stays as it is.
  auto posted =
      c.Post("/api/paste", "content=a+b%2Bc%25%zz%4", "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200);
  // Tracing the body: "a+b" gives "a b", "%2B" gives "+", "c" stays, "%25" gives "%", "%zz" stays,
  // and the trailing "%4" stays, which yields "a b+c%%zz%4".
  EXPECT_EQ(sv.get("/raw/" + posted->body.substr(posted->body.rfind('/') + 1)).second,
            "a b+c%%zz%4");

  // An id that was never uploaded gets 404 with this exact body.
  EXPECT_EQ(sv.get("/raw/Nothing1"), std::make_pair(404, std::string("paste not found")));
}

TEST_F(StandIn, UploadRefusals) {
  struct Case {
    Fields fields;
    int status;
    std::string body;
  };
  // A wrong key is refused even though content is present. A private paste with no key gets 401. A
  // missing content field is refused just like an empty one.
  const Case cases[] = {
      {{{"content", "x"}, {"api_key", "nope"}}, 401, "invalid API key"},
      {{{"content", "x"}, {"exposure", "private"}}, 401, "private pastes need an API key"},
      {{{"content", ""}}, 400, "content is empty"},
      {{{"title", "no content"}}, 400, "content is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sv.postForm("/api/paste", c.fields), std::make_pair(c.status, c.body)) << c.body;
  }
}

TEST_F(StandIn, PasswordPrivateAndBurnRules) {
  // The password holds a space and a "+"; the read at the end sends them percent-encoded as %20
  // and %2B.
  std::string locked = upload({{"content", "locked"}, {"password", "p w+"}});
  EXPECT_EQ(sv.get("/raw/" + locked), std::make_pair(401, std::string("password required")));
  EXPECT_EQ(sv.get("/raw/" + locked + "?password=wrong").first, 401);
  EXPECT_EQ(sv.get("/raw/" + locked + "?password=p%20w%2B"),
            std::make_pair(200, std::string("locked")));

  std::string mine = upload({{"content", "mine"}, {"exposure", "private"}, {"api_key", "K1"}});
  EXPECT_EQ(sv.get("/raw/" + mine).first, 404);
  EXPECT_EQ(sv.get("/raw/" + mine + "?api_key=K2").first, 404);
  EXPECT_EQ(sv.get("/raw/" + mine + "?api_key=K1"), std::make_pair(200, std::string("mine")));

  // A refused read does not burn the paste; the first successful one does.
  std::string burn = upload({{"content", "once"}, {"burn", "1"}, {"password", "pw"}});
  EXPECT_EQ(sv.get("/raw/" + burn).first, 401);
  EXPECT_EQ(sv.get("/raw/" + burn + "?password=pw"), std::make_pair(200, std::string("once")));
  EXPECT_EQ(sv.get("/raw/" + burn + "?password=pw").first, 404);
}

TEST_F(StandIn, ExpiredPastesAreGone) {
  std::string hour = upload({{"content", "x"}, {"expire", "1H"}});
  std::string never = upload({{"content", "y"}, {"expire", "N"}});
  // An ASSERT inside the lambda returns only from the lambda, so the test itself goes on after a
  // failed advance.
  auto advance = [&](int seconds) {
    auto r = client().Post("/_test/clock", "{\"advance\":" + std::to_string(seconds) + "}",
                           "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  };
  // The stand-in's clock also runs in real time: a margin keeps a slow run from expiring early.
  advance(3590);
  EXPECT_EQ(sv.get("/raw/" + hour).first, 200);
  // 3590 + 10 = 3600 seconds, exactly the "1H" lifetime, so the paste has just expired.
  advance(10);
  EXPECT_EQ(sv.get("/raw/" + hour).first, 404);
  // 400 days on, the paste stored with "N" is still served.
  advance(400 * 86400);
  EXPECT_EQ(sv.get("/raw/" + never).first, 200);
}

TEST_F(StandIn, ListAndDeleteNeedAnAcceptedKey) {
  std::string a = upload({{"content", "12345"},
                          {"api_key", "K1"},
                          {"title", "first"},
                          {"folder", "work"},
                          {"syntax", "lua"}});
  std::string b = upload({{"content", "{}"},
                          {"api_key", "K1"},
                          {"enc", "pw"},
                          {"enc_size", "42"},
                          {"exposure", "unlisted"}});
  std::string other = upload({{"content", "z"}, {"api_key", "K2"}});
  // This read makes the views figure 1 in the listing below.
  EXPECT_EQ(sv.get("/raw/" + a).first, 200);  // one view

  // Only K1's two pastes are listed; other, uploaded with K2, is not.
  auto [status, body] = sv.postForm("/api/list", {{"api_key", "K1"}, {"limit", "50"}});
  ASSERT_EQ(status, 200) << body;
  json::array all = json::parse(body).as_array();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(str(all[0].at("id")), b);  // newest first
  EXPECT_EQ(all[0].at("encrypted"), json::value("pw"));
  // An encrypted paste lists enc_size (42) as its size, not the length of the stored "{}".
  EXPECT_EQ(all[0].at("size"), json::value(42));
  EXPECT_EQ(str(all[0].at("exposure")), "unlisted");
  const json::object& first = all[1].as_object();
  EXPECT_EQ(str(first.at("id")), a);
  EXPECT_EQ(str(first.at("url")), sv.baseUrl() + "/" + a);
  EXPECT_EQ(str(first.at("title")), "first");
  EXPECT_EQ(str(first.at("syntax")), "lua");
  EXPECT_EQ(str(first.at("folder")), "work");
  EXPECT_EQ(first.at("size"), json::value(5));
  EXPECT_EQ(first.at("views"), json::value(1));
  EXPECT_TRUE(first.at("encrypted").is_null());
  EXPECT_EQ(str(first.at("created")).size(), 20u);  // 2006-01-02T15:04:05Z
  EXPECT_EQ(str(first.at("created")).back(), 'Z');

  // Both filters are checked: the folder keeps only a, and the limit cuts the list to one.
  body = sv.postForm("/api/list", {{"api_key", "K1"}, {"folder", "work"}}).second;
  EXPECT_EQ(json::parse(body).as_array().size(), 1u);
  body = sv.postForm("/api/list", {{"api_key", "K1"}, {"limit", "1"}}).second;
  EXPECT_EQ(json::parse(body).as_array().size(), 1u);
  EXPECT_EQ(sv.postForm("/api/list", {{"api_key", "K3"}}),
            std::make_pair(401, std::string("invalid API key")));
  EXPECT_EQ(sv.postForm("/api/list", {{"limit", "1"}}).first, 401);

  EXPECT_EQ(sv.postForm("/api/delete", {{"api_key", "K3"}, {"id", a}}).first, 401);
  // Deleting a paste that exists under another key gives 401, not the 404 that an unknown id gets.
  EXPECT_EQ(sv.postForm("/api/delete", {{"api_key", "K1"}, {"id", other}}).first, 401);
  EXPECT_EQ(sv.postForm("/api/delete", {{"api_key", "K1"}, {"id", "Unknown1"}}).first, 404);
  EXPECT_EQ(sv.postForm("/api/delete", {{"api_key", "K1"}, {"id", a}}),
            std::make_pair(200, std::string("moved to trash")));
  EXPECT_EQ(sv.get("/raw/" + a).first, 404);
  EXPECT_EQ(sv.get("/raw/" + other).first, 200);
}

TEST_F(StandIn, RequestsHookRecordsWhatCameOverTheWire) {
  auto c = client();
  // title appears twice; the recorded form keeps the first value, "a b".
  const std::string body = "content=%FF%FEok&title=a+b&title=second";
  ASSERT_TRUE(
      c.Post("/api/paste?x=%41", {{"X-Extra", "1"}}, body, "application/x-www-form-urlencoded"));
  ASSERT_TRUE(c.Get("/raw/AbC123"));
  // A bare "?" records the query as "", while no "?" at all records null.
  ASSERT_TRUE(c.Get("/raw/AbC123?"));

  json::array seen = sv.requests();  // the hook calls themselves are not recorded
  ASSERT_EQ(seen.size(), 3u);
  const json::object& post = seen[0].as_object();
  EXPECT_EQ(str(post.at("method")), "POST");
  EXPECT_EQ(str(post.at("path")), "/api/paste");
  EXPECT_EQ(str(post.at("query")), "x=%41");
  EXPECT_EQ(str(post.at("headers").at("x-extra")), "1");
  EXPECT_EQ(str(post.at("headers").at("content-type")), "application/x-www-form-urlencoded");
  EXPECT_FALSE(post.at("headers").as_object().contains("remote_addr"));
  EXPECT_EQ(bodyOf(post), body);
  // %FF%FE is not valid UTF-8, so each byte appears in the form as U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(post.at("form"),
            (json::object{{"content", "\xEF\xBF\xBD\xEF\xBF\xBDok"}, {"title", "a b"}}));
  EXPECT_EQ(str(seen[1].at("query")), "");
  EXPECT_TRUE(seen[1].at("form").as_object().empty());
  EXPECT_TRUE(seen[2].at("query").is_null());

  sv.reset();
  EXPECT_EQ(sv.requests().size(), 0u);
}

TEST_F(StandIn, ScriptedAnswersReplaceTheNormalOneForTheirCount) {
  std::string id = upload({{"content", "stored"}});
  // For two matching GETs this answer replaces the stored paste; after that the normal answer
  // returns.
  sv.script({{"method", "GET"},
             {"path", "/raw/" + id},
             {"status", 503},
             {"body", "busy"},
             {"headers", {{"X-Encrypted", "yes"}}},
             {"times", 2}});
  sv.script({{"path", "/api/cli/version"}, {"status", 500}});

  auto c = client();
  for (int i = 0; i < 2; ++i) {
    auto r = c.Get("/raw/" + id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "busy");
    EXPECT_EQ(r->get_header_value("X-Encrypted"), "yes");
  }
  EXPECT_EQ(sv.get("/raw/" + id), std::make_pair(200, std::string("stored")));
  // The POST does not match the scripted GET, so it gets the ordinary 405.
  EXPECT_EQ(sv.postForm("/raw/" + id, {}).first, 405);  // another method: not scripted
  EXPECT_EQ(sv.get("/api/cli/version").first, 500);
  // Six requests: the upload, two scripted GETs, the normal GET, the POST and the version request.
  EXPECT_EQ(sv.requests().size(), 6u);  // scripted requests are recorded too

  // The misspelled field "stauts" makes the script refused with 400.
  auto bad = c.Post("/_test/script", R"({"stauts":200})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(StandIn, ScriptedBodiesLargeCompressedCutAndRedirected) {
  auto c = client();
  // Bytes received, and whether the answer arrived whole.
  auto count = [&](const std::string& path) {
    std::size_t n = 0;
    // The receiver counts the bytes without keeping them, so the 60 MiB body is never held in
    // memory; the result is false when the answer did not arrive whole.
    auto r = c.Get(path, [&](const char*, std::size_t len) {
      n += len;
      return true;
    });
    return std::make_pair(n, static_cast<bool>(r));
  };

  // 60 << 20 is 62914560 bytes, or 60 MiB.
  sv.script({{"path", "/big"}, {"body_size", 60 << 20}});
  EXPECT_EQ(count("/big"), std::make_pair(std::size_t{60} << 20, true));

  // times is 2 because the body is fetched twice, once unpacked and once raw.
  sv.script({{"path", "/zipped"}, {"body_size", 100000}, {"gzip", true}, {"times", 2}});
  auto r = c.Get("/zipped");  // unpacked by the client
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(r->body, std::string(100000, 'a'));
  c.set_decompress(false);
  r = c.Get("/zipped");
  ASSERT_TRUE(r);
  EXPECT_LT(r->body.size(), 1000u);
  // Without unpacking, the client sees the gzip stream, which starts with the magic bytes 1f 8b;
  // 100000 repeated bytes pack to under 1000.
  EXPECT_EQ(r->body.substr(0, 2), "\x1f\x8b");
  c.set_decompress(true);

  sv.script({{"path", "/cut"}, {"body", std::string(5000, 'x')}, {"drop_after_bytes", 1200}});
  EXPECT_EQ(count("/cut"), std::make_pair(std::size_t{1200}, false));  // 5000 were announced

  // The reset clears the record, so what follows holds only the redirect chain: /far plus three
  // hops makes four.
  sv.reset();
  sv.script({{"path", "/far"}, {"redirects", 3}, {"status", 201}, {"body", "arrived"}});
  // Without following, the client would stop at the first redirect answer instead of the final
  // 201.
  c.set_follow_location(true);
  r = c.Get("/far");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "arrived");
  json::array seen = sv.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(str(seen[i].at("path")).rfind("/_test/hop/", 0), 0u);
  }
}

TEST(StandInRelease, ReleaseRecordBuildAndPage) {
  Sandbox sb;
  writeFile(
      sb.work + "/release.json",
      R"({"version":"9.9.9","page":"{base}/dl","builds":{"x":{"url":"{base}/download/build"}}})");
  // The explicit length keeps the build's bytes after the embedded zero, which are served back
  // byte for byte.
  writeFile(sb.work + "/build.bin", std::string("\x7f"
                                                "ELF\x00\x01",
                                                6));
  DevServer sv({"--release", sb.work + "/release.json", "--serve-build", sb.work + "/build.bin"});
  const std::string& b = sv.baseUrl();
  EXPECT_EQ(sv.get("/api/cli/version").second, R"({"version":"9.9.9","page":")" + b +
                                                   R"(/dl","builds":{"x":{"url":")" + b +
                                                   R"(/download/build"}}})");
  EXPECT_EQ(sv.get("/download/build"), std::make_pair(200, std::string("\x7f"
                                                                       "ELF\x00\x01",
                                                                       6)));

  DevServer plain;
  EXPECT_EQ(plain.get("/api/cli/version").second, R"({"version":")" + kVersion + R"(","page":")" +
                                                      plain.baseUrl() +
                                                      R"(/download","builds":{}})");
  EXPECT_EQ(plain.get("/download/build").first, 404);
  EXPECT_EQ(plain.get("/_test/requests").first, 404);  // hooks are off without --test-hooks

  // The page shows stored text escaped.
  auto [status, link] = plain.postForm("/api/paste", {{"content", "<b>&"}, {"title", "<script>"}});
  ASSERT_EQ(status, 200);
  // The link minus the base URL is the path of the paste's page.
  auto [pageStatus, page] = plain.get(link.substr(plain.baseUrl().size()));
  EXPECT_EQ(pageStatus, 200);
  EXPECT_NE(page.find("<h1>&lt;script&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&amp;</pre>"), std::string::npos);
}

TEST(StandInRelease, ServesAReleaseFolder) {
  Sandbox sb;
  const std::string dir = sb.root + "/release";
  writeFile(dir + "/release.json",
            R"({"version":"9.9.9","builds":{"x":{"url":"{base}/download/qil-x"}}})");
  writeFile(dir + "/qil-x", "the build");
  writeFile(dir + "/.hidden", "no");
  writeFile(sb.root + "/outside", "no");
  DevServer sv({"--release-dir", dir});
  EXPECT_EQ(sv.get("/api/cli/version").second, R"({"version":"9.9.9","builds":{"x":{"url":")" +
                                                   sv.baseUrl() + R"(/download/qil-x"}}})");
  EXPECT_EQ(sv.get("/download/qil-x"), std::make_pair(200, std::string("the build")));
  // The hidden file, ".." sent percent-encoded in both forms toward sb.root's "outside", a missing
  // name and the bare folder all get 404.
  for (const char* path : {"/download/.hidden", "/download/..%2Foutside",
                           "/download/%2E%2E/outside", "/download/missing", "/download/"}) {
    EXPECT_EQ(sv.get(path).first, 404) << path;
  }
}

}  // namespace
}  // namespace qiltest
