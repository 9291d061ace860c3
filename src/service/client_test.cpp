/*
 * Tests formEncode, apiPost, rawGet and fetchRelease against a FakeTransport, which sends nothing
 * over a network. The fake answers each request through its `answer` callback and keeps every
 * request it was given, which `sent()` returns. Each test first checks what the call returned. It
 * then checks the recorded requests field by field: method, URL, headers, body, timeout and the
 * body cap in maxBody.
 */
#include "service/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_transport.h"
#include "testing/versions.h"

namespace qil {
namespace {

using std::chrono::milliseconds;

using testkit::FakeTransport;
using testkit::response;

// The exact header list expected on a request without a body: a User-Agent naming this build's
// version, and nothing else.
const HeaderList kUserAgentOnly = {{"User-Agent", "qil/" + testkit::kThisVersion}};

TEST(FormEncode, EncodesAndSortsByName) {
  struct Case {
    FormFields fields;
    std::string want;
  };
  // The cases cover an empty map (empty output), an empty value, and kept characters. The 11-byte
  // string is built with an explicit length so that its embedded NUL stays in, and each of its
  // bytes comes out as %XX. The "a b" and "a+b" case shows that sorting uses the raw names: space
  // (0x20) sorts before '+' (0x2B), so "a b" comes first and encodes to "a+b". The last case lists
  // eleven fields in reverse order and expects them in ascending order.
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{{"a", ""}}, "a="},
           {{{"content", "a b+c"}}, "content=a+b%2Bc"},
           {{{"title", "caf\xC3\xA9 \xE2\x82\xAC"}}, "title=caf%C3%A9+%E2%82%AC"},
           {{{"k", "AZaz09-_.~"}}, "k=AZaz09-_.~"},
           {{{"k", std::string("=&?#%/*!\n\0\xFF", 11)}}, "k=%3D%26%3F%23%25%2F%2A%21%0A%00%FF"},
           {{{"a b", "1"}, {"a+b", "2"}}, "a+b=1&a%2Bb=2"},
           {{{"title", "t"},
             {"syntax", "go"},
             {"password", "p"},
             {"folder", "f"},
             {"exposure", "public"},
             {"expire", "1D"},
             {"enc_size", "5"},
             {"enc", "key"},
             {"content", "c"},
             {"burn", "1"},
             {"api_key", "k"}},
            "api_key=k&burn=1&content=c&enc=key&enc_size=5&expire=1D&exposure=public&folder=f&"
            "password=p&syntax=go&title=t"},
       }) {
    EXPECT_EQ(formEncode(c.fields), c.want);
  }
}

TEST(ApiPost, PostsTheFormAndTrimsTheAnswer) {
  FakeTransport http;
  http.answer = [](const HttpRequest&) {
    // Whitespace and multi-byte sequences surround the URL, and the expected text loses all of
    // them on both sides.
    return Result<HttpResponse>(response(200, " \t\xC2\xA0https://q.test/AbC123\r\n\xE3\x80\x80"));
  };
  auto r = apiPost(http, "https://q.test", "/api/paste", {{"title", "x y"}, {"content", "z"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->text, "https://q.test/AbC123");
  EXPECT_EQ(r->status, 200);

  ASSERT_EQ(http.sent().size(), 1u);
  const auto req = http.sent()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://q.test/api/paste");
  // The order matters: Content-Type comes before User-Agent in the compared list.
  EXPECT_EQ(req.headers, (HeaderList{{"Content-Type", "application/x-www-form-urlencoded"},
                                     {"User-Agent", "qil/" + testkit::kThisVersion}}));
  EXPECT_EQ(http.sent()[0].body, "content=z&title=x+y");
  // 52428800 is 50 × 1048576, a 50 MiB cap on the answer, alongside a 30-second timeout.
  EXPECT_EQ(req.timeout, milliseconds(30000));
  EXPECT_EQ(req.maxBody, 52428800u);
}

// A 401 still gives an ok result whose text is trimmed. A body error arriving with an answer is
// carried in the result instead of failing the call.
TEST(ApiPost, AnyStatusIsAnAnswerAndTransportErrorsPassThrough) {
  FakeTransport http;
  http.answer = [](const HttpRequest&) {
    auto a = response(401, "invalid API key\n");
    a.bodyError = Error{"connection reset"};  // passed on: the caller judges whether it matters
    return Result<HttpResponse>(a);
  };
  auto r = apiPost(http, "http://h.test", "/api/list", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "invalid API key");
  EXPECT_EQ(r->status, 401);
  ASSERT_TRUE(r->bodyError.has_value());
  EXPECT_EQ(r->bodyError->message, "connection reset");
  // An empty field map sends an empty body.
  EXPECT_EQ(http.sent()[0].body, "");

  // A failure of the transport itself comes back as the call's error, with its message unchanged.
  http.answer = [](const HttpRequest&) {
    return Result<HttpResponse>(Error{"Could not resolve host: h.test"});
  };
  r = apiPost(http, "http://h.test", "/api/list", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Could not resolve host: h.test");
}

// rawGet adds no "?" when no fields are given. With fields, the query is form-encoded and sorted
// like a body: api_key comes before password, and the space becomes '+'. The body comes back
// exactly as received, with nothing trimmed.
TEST(RawGet, QueryOnlyWithFieldsAndBodyUntrimmed) {
  FakeTransport http;
  http.answer = [](const HttpRequest&) { return Result<HttpResponse>(response(200, "  body \n")); };
  auto r = rawGet(http, "https://q.test", "AbC123", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "  body \n");
  r = rawGet(http, "https://q.test", "AbC123", {{"password", "p w"}, {"api_key", "k"}});
  ASSERT_TRUE(r.ok());

  ASSERT_EQ(http.sent().size(), 2u);
  EXPECT_EQ(http.sent()[0].url, "https://q.test/raw/AbC123");
  EXPECT_EQ(http.sent()[1].url, "https://q.test/raw/AbC123?api_key=k&password=p+w");
  for (const auto& s : http.sent()) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.headers, kUserAgentOnly);
    EXPECT_EQ(s.body, "");
    EXPECT_EQ(s.timeout, milliseconds(30000));
    EXPECT_EQ(s.maxBody, 52428800u);
  }
}

// Only the first JSON value is read, so text after the closing brace does not matter. The timeout
// is the one passed in, and the cap is 1048576 bytes (1 MiB).
TEST(FetchRelease, ReadsTheFirstValueOfA200Answer) {
  FakeTransport http;
  http.answer = [](const HttpRequest&) {
    return Result<HttpResponse>(
        response(200, R"({"version":"1.3.0","page":"https://q.test/dl"} and then anything)"));
  };
  auto r = fetchRelease(http, "https://q.test", milliseconds(3000));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->Version, "1.3.0");
  EXPECT_EQ(r->Page, "https://q.test/dl");

  ASSERT_EQ(http.sent().size(), 1u);
  const auto req = http.sent()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.url, "https://q.test/api/cli/version");
  EXPECT_EQ(req.headers, kUserAgentOnly);
  EXPECT_EQ(req.timeout, milliseconds(3000));
  EXPECT_EQ(req.maxBody, 1048576u);
}

// A 404 fails even though its body is valid JSON. A truncated value is reported as malformed JSON.
// A body error fails the call even when the JSON it cut off is already complete.
TEST(FetchRelease, Errors) {
  struct Case {
    std::string name;
    Result<HttpResponse> answer;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"status", response(404, R"({"version":"1.3.0"})"), "server answered 404"},
           {"transport", Error{"stopped after 10 redirects"}, "stopped after 10 redirects"},
           {"cut short", response(200, R"({"version":"1.3)"), "malformed JSON: incomplete JSON"},
           {"complete value, body cut short",
            [] {
              auto a = response(200, R"({"version":"1.3.0"})");
              a.bodyError = Error{"the answer was cut short: connection reset"};
              return Result<HttpResponse>(a);
            }(),
            "the answer was cut short: connection reset"},
       }) {
    FakeTransport http;
    // The lambda captures `c` by reference; this holds up because the transport is used only
    // within the same loop iteration.
    http.answer = [&](const HttpRequest&) { return c.answer; };
    auto r = fetchRelease(http, "https://q.test", milliseconds(15000));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
  }
}

}  // namespace
}  // namespace qil
