#include "service/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "service/http_testing.h"

namespace qil {
namespace {

using std::chrono::milliseconds;

// Records each request (its body copied) and answers through `answer`.
class RecordingTransport : public Transport {
 public:
  struct Sent {
    HttpRequest request;
    std::string body;
  };

  std::function<Result<HttpResponse>()> answer = [] {
    return Result<HttpResponse>(answerWith(200, ""));
  };
  std::vector<Sent> sent;

  Result<HttpResponse> send(const HttpRequest& request) override {
    sent.push_back({request, std::string(request.body)});
    sent.back().request.body = {};
    return answer();
  }

  static HttpResponse answerWith(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

const HeaderList kUserAgentOnly = {{"User-Agent", "qil/1.2.0"}};

TEST(FormEncode, EncodesAndSortsByName) {
  struct Case {
    FormFields fields;
    std::string want;
  };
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
  RecordingTransport http;
  http.answer = [] {
    return Result<HttpResponse>(
        RecordingTransport::answerWith(200, " \t\xC2\xA0https://q.test/AbC123\r\n\xE3\x80\x80"));
  };
  auto r = apiPost(http, "https://q.test", "/api/paste", {{"title", "x y"}, {"content", "z"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->text, "https://q.test/AbC123");
  EXPECT_EQ(r->status, 200);

  ASSERT_EQ(http.sent.size(), 1u);
  const HttpRequest& req = http.sent[0].request;
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://q.test/api/paste");
  EXPECT_EQ(req.headers, (HeaderList{{"Content-Type", "application/x-www-form-urlencoded"},
                                     {"User-Agent", "qil/1.2.0"}}));
  EXPECT_EQ(http.sent[0].body, "content=z&title=x+y");
  EXPECT_EQ(req.timeout, milliseconds(30000));
  EXPECT_EQ(req.maxBody, 52428800u);
}

TEST(ApiPost, AnyStatusIsAnAnswerAndTransportErrorsPassThrough) {
  RecordingTransport http;
  http.answer = [] {
    auto a = RecordingTransport::answerWith(401, "invalid API key\n");
    a.bodyError = Error{"connection reset"};  // passed on: the caller judges whether it matters
    return Result<HttpResponse>(a);
  };
  auto r = apiPost(http, "http://h.test", "/api/list", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "invalid API key");
  EXPECT_EQ(r->status, 401);
  ASSERT_TRUE(r->bodyError.has_value());
  EXPECT_EQ(r->bodyError->message, "connection reset");
  EXPECT_EQ(http.sent[0].body, "");

  http.answer = [] { return Result<HttpResponse>(Error{"Could not resolve host: h.test"}); };
  r = apiPost(http, "http://h.test", "/api/list", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Could not resolve host: h.test");
}

TEST(RawGet, QueryOnlyWithFieldsAndBodyUntrimmed) {
  RecordingTransport http;
  http.answer = [] {
    return Result<HttpResponse>(RecordingTransport::answerWith(200, "  body \n"));
  };
  auto r = rawGet(http, "https://q.test", "AbC123", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "  body \n");
  r = rawGet(http, "https://q.test", "AbC123", {{"password", "p w"}, {"api_key", "k"}});
  ASSERT_TRUE(r.ok());

  ASSERT_EQ(http.sent.size(), 2u);
  EXPECT_EQ(http.sent[0].request.url, "https://q.test/raw/AbC123");
  EXPECT_EQ(http.sent[1].request.url, "https://q.test/raw/AbC123?api_key=k&password=p+w");
  for (const auto& s : http.sent) {
    EXPECT_EQ(s.request.method, "GET");
    EXPECT_EQ(s.request.headers, kUserAgentOnly);
    EXPECT_EQ(s.body, "");
    EXPECT_EQ(s.request.timeout, milliseconds(30000));
    EXPECT_EQ(s.request.maxBody, 52428800u);
  }
}

TEST(FetchRelease, ReadsTheFirstValueOfA200Answer) {
  RecordingTransport http;
  http.answer = [] {
    return Result<HttpResponse>(RecordingTransport::answerWith(
        200, R"({"version":"1.3.0","page":"https://q.test/dl"} and then anything)"));
  };
  auto r = fetchRelease(http, "https://q.test", milliseconds(3000));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->Version, "1.3.0");
  EXPECT_EQ(r->Page, "https://q.test/dl");

  ASSERT_EQ(http.sent.size(), 1u);
  const HttpRequest& req = http.sent[0].request;
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.url, "https://q.test/api/cli/version");
  EXPECT_EQ(req.headers, kUserAgentOnly);
  EXPECT_EQ(req.timeout, milliseconds(3000));
  EXPECT_EQ(req.maxBody, 1048576u);
}

TEST(FetchRelease, Errors) {
  struct Case {
    std::string name;
    Result<HttpResponse> answer;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"status", RecordingTransport::answerWith(404, R"({"version":"1.3.0"})"),
            "server answered 404"},
           {"transport", Error{"stopped after 10 redirects"}, "stopped after 10 redirects"},
           {"cut short", RecordingTransport::answerWith(200, R"({"version":"1.3)"),
            "malformed JSON: incomplete JSON"},
           {"complete value, body cut short",
            [] {
              auto a = RecordingTransport::answerWith(200, R"({"version":"1.3.0"})");
              a.bodyError = Error{"the answer was cut short: connection reset"};
              return Result<HttpResponse>(a);
            }(),
            "the answer was cut short: connection reset"},
       }) {
    RecordingTransport http;
    http.answer = [&] { return c.answer; };
    auto r = fetchRelease(http, "https://q.test", milliseconds(15000));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
  }
}

// The same calls through the real transport, seen from a server.
class ClientWireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initHttp(); }

  void SetUp() override {
    auto& s = server_.http();
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_content("  ok\n", "text/plain");
    };
    s.Post("/api/paste", record);
    s.Get("/raw/big", [](const httplib::Request&, httplib::Response& res) {
      constexpr std::size_t kSize = 60u << 20;
      res.set_content_provider(kSize, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(1 << 16, 'a');
                                 (void)offset;
                                 return sink.write(chunk.data(), std::min(length, chunk.size()));
                               });
    });
    s.Get("/raw/.*", record);  // after /raw/big: the first match answers
    server_.start();
  }

  http_testing::LocalServer server_;
  std::unique_ptr<Transport> http_ = makeTransport(MapEnvironment());
};

TEST_F(ClientWireTest, FormPostOnTheWire) {
  auto r = apiPost(*http_, server_.url(), "/api/paste",
                   {{"title", "t\xC3\xA9"}, {"content", "a b+c"}, {"api_key", "k"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->text, "ok");
  EXPECT_EQ(r->status, 200);

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/paste");
  EXPECT_EQ(seen[0].body, "api_key=k&content=a+b%2Bc&title=t%C3%A9");
  EXPECT_EQ(seen[0].headerNames(),
            (std::set<std::string>{"Host", "Accept-Encoding", "Content-Length", "Content-Type",
                                   "User-Agent"}));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("User-Agent"), "qil/1.2.0");
  EXPECT_EQ(seen[0].header("Content-Length"), "39");
}

TEST_F(ClientWireTest, RawGetOnTheWire) {
  ASSERT_TRUE(rawGet(*http_, server_.url(), "AbC1", {}).ok());
  auto r = rawGet(*http_, server_.url(), "AbC1", {{"api_key", "k y"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "  ok\n");

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/raw/AbC1");
  EXPECT_EQ(seen[1].target, "/raw/AbC1?api_key=k+y");
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.headerNames(), (std::set<std::string>{"Host", "Accept-Encoding", "User-Agent"}));
    EXPECT_EQ(s.header("User-Agent"), "qil/1.2.0");
  }
}

TEST_F(ClientWireTest, AnswerOverFiftyMiBIsCut) {
  auto r = rawGet(*http_, server_.url(), "big", {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 52428800u);
  EXPECT_EQ(r->body.find_first_not_of('a'), std::string::npos);
  EXPECT_FALSE(r->bodyError.has_value());
}

}  // namespace
}  // namespace qil
