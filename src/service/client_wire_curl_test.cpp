/*
 * Makes the same client calls through the real transport from makeTransport, against a local
 * httplib server that records every request it receives. The tests then inspect the requests as
 * the server saw them: method, target, body and the exact set of header names. initHttp runs once
 * before the suite, and SetUp registers the routes before the server starts. A streamed 60 MiB
 * route checks that answers stop at the 50 MiB cap.
 */
#include "service/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "testing/local_server.h"
#include "testing/versions.h"

namespace qil {
namespace {

// The same calls through the real transport, seen from a server.
class ClientWireTest : public ::testing::Test {
 protected:
  // Called once for the whole suite, before any test's transport is created.
  static void SetUpTestSuite() { initHttp(); }

  void SetUp() override {
    auto& s = server_.http();
    // Records each request and answers with padding around "ok", so that apiPost's trimming and
    // rawGet's lack of it are both visible.
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_content("  ok\n", "text/plain");
    };
    s.Post("/api/paste", record);
    s.Get("/raw/big", [](const httplib::Request&, httplib::Response& res) {
      // 60 << 20 is 62914560 bytes, more than the 52428800-byte cap.
      constexpr std::size_t kSize = 60u << 20;
      res.set_content_provider(kSize, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Every byte is 'a', so the offset makes no difference; each
                                 // write is at most 64 KiB and at most `length`.
                                 static const std::string chunk(1 << 16, 'a');
                                 (void)offset;
                                 return sink.write(chunk.data(), std::min(length, chunk.size()));
                               });
    });
    s.Get("/raw/.*", record);  // after /raw/big: the first match answers
    server_.start();
  }

  testkit::LocalServer server_;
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
  // The set is exact: the transport adds no headers beyond these five.
  EXPECT_EQ(seen[0].headerNames(),
            (std::set<std::string>{"Host", "Accept-Encoding", "Content-Length", "Content-Type",
                                   "User-Agent"}));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("User-Agent"), "qil/" + testkit::kThisVersion);
  // 39 is the length of the body above: "api_key=k" is 9, then "&" makes 10, "content=a+b%2Bc"
  // (15) makes 25, "&" makes 26, and "title=t%C3%A9" (13) makes 39.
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
    // A GET without a body sends no Content-Length or Content-Type.
    EXPECT_EQ(s.headerNames(), (std::set<std::string>{"Host", "Accept-Encoding", "User-Agent"}));
    EXPECT_EQ(s.header("User-Agent"), "qil/" + testkit::kThisVersion);
  }
}

// The answer stops at exactly 52428800 bytes, and the result is still ok with no bodyError: the
// cut is not reported as an error.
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
