#include "service/transport.h"

#include <gtest/gtest.h>

// Lean windows.h first, which leaves Winsock 2 to come after it.
#include "platform/handle_win32.h"

#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qil {
namespace {

using std::chrono::milliseconds;

// What the server saw of one request.
struct Seen {
  std::string requestLine;
  HeaderList headers;
  std::string body;
  // Compares names without regard to case and counts duplicates, so a test can tell a header sent
  // once from one sent twice or not at all.
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers)
      n += _stricmp(h.first.c_str(), std::string(name).c_str()) == 0;
    return n;
  }
};

// A one-connection-at-a-time HTTP server on 127.0.0.1 with Winsock: reads a request (headers and
// a Content-Length body), records it, and writes what the handler returns, then closes.
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const Seen&)>;

  // Binding to port 0 lets the system choose a free port, which `getsockname` then reads back.
  // Startup or listen failures throw, so the test fails before any request is made.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Closing the listener makes the blocked `accept` return `INVALID_SOCKET`, which ends `serve` so
  // the join can finish.
  ~LoopbackServer() {
    ::closesocket(listener_);  // ends accept()
    thread_.join();
    ::WSACleanup();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy under the lock, because the server thread may still be appending.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }

 private:
  // A request that cannot be read whole is neither recorded nor answered. Every answer says
  // `Connection: close`, and the socket is closed after it, so each request uses its own
  // connection.
  void serve() {
    for (;;) {
      SOCKET c = ::accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      Seen s;
      if (readRequest(c, s)) {
        std::string answer = handler_(s);
        {
          std::lock_guard<std::mutex> g(m_);
          seen_.push_back(s);
        }
        // `send` may write only part of the buffer, so it is called again with the remainder until
        // all is written or it fails.
        for (std::size_t at = 0; at < answer.size();) {
          int n = ::send(c, answer.data() + at, static_cast<int>(answer.size() - at), 0);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
      }
      ::shutdown(c, SD_BOTH);
      ::closesocket(c);
    }
  }

  // Reads until the blank line that ends the headers. Any bytes already received past it are the
  // start of the body.
  static bool readRequest(SOCKET c, Seen& s) {
    std::string data;
    char buf[65536];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, end);
    s.body = data.substr(end + 4);
    std::size_t lineEnd = head.find("\r\n");
    s.requestLine = head.substr(0, lineEnd);
    std::size_t length = 0;
    // `at` points at the CRLF before each header line. For a head of "GET / HTTP/1.1\r\nA: b",
    // `lineEnd` is 14, `next` is npos, and the line is "A: b".
    for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // Only leading spaces are removed; trailing ones stay in the value.
        value.erase(0, value.find_first_not_of(' '));
        s.headers.emplace_back(line.substr(0, colon), value);
        if (_stricmp(line.substr(0, colon).c_str(), "Content-Length") == 0)
          length = std::stoul(value);
      }
      at = next;
    }
    // Without a Content-Length the length stays 0, so only the bytes that came with the headers
    // are kept.
    while (s.body.size() < length) {
      int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      s.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<Seen> seen_;
};

// Each header line in `extra` must end with its own CRLF; the empty line and the body follow it.
std::string answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

// The path of the request line.
std::string pathOf(const Seen& s) {
  // Takes the text between the first and last space, query included: "POST /echo?k=v HTTP/1.1"
  // gives "/echo?k=v".
  auto a = s.requestLine.find(' ');
  return s.requestLine.substr(a + 1, s.requestLine.rfind(' ') - a - 1);
}

// Answers /hop/N with a redirect to /hop/N-1 (relative), /see with 303 to /end, /big with 300000
// bytes, anything else with its own request line.
std::string route(const Seen& s) {
  std::string path = pathOf(s);
  if (path.rfind("/hop/", 0) == 0) {
    // The relative Location "N-1" resolves against /hop/N to /hop/N-1. So /hop/10 needs ten
    // redirects to reach /hop/0, and /hop/11 needs eleven.
    int left = std::stoi(path.substr(5));
    if (left > 0) return answer(302, "", "Location: " + std::to_string(left - 1) + "\r\n");
    return answer(200, "landed", "X-Final: yes\r\n");
  }
  if (path == "/see") return answer(303, "", "Location: /end?x=1\r\n");
  if (path == "/big") return answer(200, std::string(300000, 'b'));
  // Echoing the request line lets a test see the method and target the transport actually sent.
  return answer(200, s.requestLine);
}

HttpRequest request(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  // 1 MiB is more than the 300000 bytes of /big, so the limit does not cut those answers.
  r.maxBody = 1 << 20;
  r.timeout = milliseconds(20000);
  return r;
}

class WinHttpTransportTest : public ::testing::Test {
 protected:
  LoopbackServer server_{&route};
  std::unique_ptr<Transport> http_ = makeTransport(MapEnvironment());
};

TEST_F(WinHttpTransportTest, SendsTheGivenHeadersAndBodyOnly) {
  const std::string body(200000, 'p');
  HttpRequest post = request("POST", server_.url("/echo?k=v#fragment"));
  post.headers = {{"Content-Type", "text/x-mine"}, {"User-Agent", "ua/1"}};
  post.body = body;
  auto r = http_->send(post);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "POST /echo?k=v HTTP/1.1");  // the fragment never leaves
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].body == body);
  EXPECT_EQ(seen[0].count("User-Agent"), 1u);
  EXPECT_EQ(seen[0].count("Content-Type"), 1u);
  // WinHTTP is asked for no accept types and no referer, so neither header may appear; no `Expect`
  // header may be added to the POST either.
  EXPECT_EQ(seen[0].count("Accept"), 0u);
  EXPECT_EQ(seen[0].count("Expect"), 0u);
  EXPECT_EQ(seen[0].count("Referer"), 0u);
}

TEST_F(WinHttpTransportTest, RedirectsAreFollowedTenTimesAtMost) {
  auto r = http_->send(request("GET", server_.url("/hop/10")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "landed");
  EXPECT_EQ(r->header("x-final"), "yes");
  r = http_->send(request("GET", server_.url("/hop/11")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "stopped after 10 redirects");

  // A 303 after a POST goes on as a GET without the body or the body's type.
  HttpRequest post = request("POST", server_.url("/see"));
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", "ua/1"}};
  post.body = "form=1";
  r = http_->send(post);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "GET /end?x=1 HTTP/1.1");
  auto seen = server_.seen();
  ASSERT_GE(seen.size(), 2u);
  // The last two recorded requests are the POST to /see and the GET it was redirected to.
  const Seen& form = seen[seen.size() - 2];
  const Seen& after = seen.back();
  EXPECT_EQ(form.count("Content-Type"), 1u);
  EXPECT_EQ(after.count("Content-Type"), 0u);
  EXPECT_EQ(after.count("User-Agent"), 1u);
}

TEST_F(WinHttpTransportTest, BodyIsCutAtTheLimitAndProgressIsReported) {
  HttpRequest get = request("GET", server_.url("/big"));
  // The body is cut at 1000 bytes without being reported as an error.
  get.maxBody = 1000;
  auto r = http_->send(get);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, std::string(1000, 'b'));
  EXPECT_FALSE(r->bodyError);

  std::vector<std::uint64_t> sent, received;
  const std::string body(300000, 'u');
  HttpRequest post = request("POST", server_.url("/big"));
  post.body = body;
  // A received count of 0 marks calls made while the body was being sent. Later calls carry the
  // 300000 announced by the Content-Length, and /big answers a POST the same way it answers a GET.
  post.progress = [&](std::uint64_t s, std::uint64_t st, std::uint64_t rv, std::uint64_t rt) {
    if (rv == 0) {
      EXPECT_EQ(st, body.size());
      sent.push_back(s);
    } else {
      EXPECT_EQ(rt, 300000u);
      received.push_back(rv);
    }
  };
  r = http_->send(post);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_FALSE(sent.empty());
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(sent.back(), body.size());
  EXPECT_EQ(received.back(), 300000u);
  // The counts only grow from one call to the next.
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

TEST_F(WinHttpTransportTest, AThrowingProgressCallbackEndsTheTransfer) {
  HttpRequest get = request("GET", server_.url("/big"));
  // The throw comes on the first report of received bytes, and one read is at most 65536 bytes, so
  // the body stops short of 300000 and carries a `bodyError`.
  get.progress = [](std::uint64_t, std::uint64_t, std::uint64_t received, std::uint64_t) {
    if (received > 0) throw std::runtime_error("stop");
  };
  auto r = http_->send(get);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->bodyError);
  EXPECT_LT(r->body.size(), 300000u);

  HttpRequest post = request("POST", server_.url("/big"));
  const std::string body(100000, 'u');
  post.body = body;
  // Throwing on the first send report ends the transfer before any answer arrives, so `send` fails
  // outright.
  post.progress = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
    throw std::runtime_error("stop");
  };
  EXPECT_FALSE(http_->send(post).ok());
}

TEST_F(WinHttpTransportTest, FailuresBeforeAnAnswerAreErrorsWithoutTheQuery) {
  // An unsupported scheme, a malformed URL, and a loopback port the test expects to have no
  // listener. None of the messages may contain the query text.
  for (const std::string& url : {std::string("ftp://127.0.0.1/raw/x?api_key=SECRET"),
                                 std::string("not a url?api_key=SECRET"),
                                 std::string("http://127.0.0.1:9/raw/x?api_key=SECRET")}) {
    auto r = http_->send(request("GET", url));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_FALSE(r.error().message.empty()) << url;
    EXPECT_EQ(r.error().message.find("SECRET"), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace qil
