#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/transport.h"
#include "testing/local_server.h"

namespace qil {
namespace {

using testkit::LocalServer;

struct Counts {
  std::uint64_t sent, sentTotal, received, receivedTotal;
};

class TransportProgress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initHttp(); }

  void SetUp() override {
    server_.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3 << 20, 'a'), "application/octet-stream");
    });
    server_.http().Post("/size", [](const httplib::Request& req, httplib::Response& res) {
      // Not a text type, so the answer travels uncompressed and its wire size is its size.
      res.set_content(std::to_string(req.body.size()), "application/octet-stream");
    });
    server_.start();
  }

  HttpRequest request(std::string method, std::string path) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = server_.url(path);
    r.maxBody = 8 << 20;
    r.progress = [this](std::uint64_t s, std::uint64_t st, std::uint64_t r, std::uint64_t rt) {
      calls_.push_back({s, st, r, rt});
    };
    return r;
  }

  // Every count only grows, and the last call has seen the whole transfer.
  void expectGrowingTo(const Counts& last) {
    ASSERT_FALSE(calls_.empty());
    for (std::size_t i = 1; i < calls_.size(); ++i) {
      EXPECT_GE(calls_[i].sent, calls_[i - 1].sent);
      EXPECT_GE(calls_[i].received, calls_[i - 1].received);
    }
    EXPECT_EQ(calls_.back().sent, last.sent);
    EXPECT_EQ(calls_.back().sentTotal, last.sentTotal);
    EXPECT_EQ(calls_.back().received, last.received);
    EXPECT_EQ(calls_.back().receivedTotal, last.receivedTotal);
  }

  LocalServer server_;
  std::unique_ptr<Transport> http_ = makeTransport(MapEnvironment());
  std::vector<Counts> calls_;
};

TEST_F(TransportProgress, ReportsTheAnswerBodyAsItArrives) {
  auto r = http_->send(request("GET", "/big"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body.size(), 3u << 20);
  expectGrowingTo({0, 0, 3 << 20, 3 << 20});
}

TEST_F(TransportProgress, ReportsTheRequestBodyAsItGoes) {
  const std::string body(2 << 20, 'b');
  HttpRequest post = request("POST", "/size");
  post.body = body;
  auto r = http_->send(post);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, std::to_string(body.size()));
  expectGrowingTo({body.size(), body.size(), r->body.size(), r->body.size()});
}

TEST_F(TransportProgress, AThrowingCallbackEndsTheTransferCleanly) {
  HttpRequest get = request("GET", "/big");
  get.progress = [](std::uint64_t, std::uint64_t, std::uint64_t received, std::uint64_t) {
    if (received > 0) throw std::runtime_error("stop");
  };
  auto r = http_->send(get);
  // Either no answer or a cut body; never an exception through libcurl.
  if (r.ok()) {
    // Loopback may deliver the whole body in the reads before the callback runs again.
    EXPECT_TRUE(r->bodyError.has_value());
    EXPECT_LE(r->body.size(), 3u << 20);
  }
}

}  // namespace
}  // namespace qil
