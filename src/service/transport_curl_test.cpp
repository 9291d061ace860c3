/*
 * Runs the libcurl transport against a local HTTP server whose routes echo, redirect, compress,
 * stall or cut off a body, then checks both what send returned and what the server recorded.
 * TransportTest registers every route in SetUp before starting the server, and each test in it
 * shares one transport made from a default MapEnvironment. TlsTest builds a throwaway certificate
 * authority with the openssl program once per suite. It then checks that HTTPS trust comes from
 * SSL_CERT_FILE or SSL_CERT_DIR, and that with neither set the test CA is not trusted.
 */
#include "service/transport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/local_server.h"

namespace qil {
namespace {

using std::chrono::milliseconds;
using testkit::LocalServer;

// `n` bytes of a pattern that shows where a cut happened.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  // Byte i is 'a' + i % 26, so byte 27 is 'b'. A body cut at n bytes therefore equals
  // patterned(n), which is how the limit tests compare kept bytes.
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string gzip(const std::string& plain) {
  std::string packed;
  httplib::detail::gzip_compressor z;
  // The final flag true flushes the whole gzip stream in one call. The callback appends each
  // produced piece and returns true to keep going.
  z.compress(plain.data(), plain.size(), true, [&](const char* d, std::size_t n) {
    packed.append(d, n);
    return true;
  });
  return packed;
}

// The default limit is 1 << 20 = 1,048,576 bytes. The generous 20 s timeout keeps only the tests
// that set their own timeout near a time limit.
HttpRequest get(std::string url, std::size_t maxBody = 1 << 20) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  r.maxBody = maxBody;
  r.timeout = milliseconds(20000);
  return r;
}

// An environment variable as it is, or none; and put back the same way.
std::optional<std::string> readEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void putEnv(const char* name, const std::optional<std::string>& value) {
  // An unset variable is put back unset rather than as an empty string, so the environment ends as
  // it began.
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// A port on which nothing listens any more.
std::string closedBase() {
  LocalServer gone;
  gone.start();
  // The URL is copied out before gone is destroyed at the end of this scope.
  return gone.url();
}

class TransportTest : public ::testing::Test {
 protected:
  // initHttp runs curl_global_init at most once through call_once, before any handle is made.
  static void SetUpTestSuite() { initHttp(); }

  void SetUp() override {
    auto& s = server_.http();
    s.Get("/bytes/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(patterned(std::stoul(req.matches[1])), "application/octet-stream");
    });
    // The transport sets CURLOPT_ACCEPT_ENCODING to "", so libcurl unpacks this body before onBody
    // counts it against maxBody.
    s.Get("/gzip/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(patterned(std::stoul(req.matches[1]))), "application/octet-stream");
    });
    // /hop/n answers with n redirects before the final answer. Only redirect hops carry X-Hop, so
    // a leftover X-Hop would show that onHeader failed to clear earlier hops' headers.
    s.Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left > 0) {
        res.set_header("X-Hop", std::to_string(left));
        res.set_redirect("/hop/" + std::to_string(left - 1));
      } else {
        res.set_header("X-Final", "yes");
        res.set_content("landed", "text/plain");
      }
    });
    // The redirect target is a port nothing listens on and carries its own query. The follow-up
    // connection therefore fails with a message that could quote that URL.
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(closed_ + "/next?token=SECRET2");
    });
    s.Get("/status/404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_header("X-Thing", "one");
      res.set_content("paste not found", "text/plain");
    });
    s.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("0123456789", 10);
                                 return false;  // the connection closes with 990 bytes owed
                               });
    });
    // No status line is sent while the handler waits, so Transfer::answerStarted stays false and
    // the timeout becomes send's error.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server_.waitAtGate();
      res.set_content("late", "text/plain");
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      // Ten bytes go out before the wait, so the answer has started when the timeout hits. The
      // failure then lands in bodyError instead.
      res.set_content_provider(100, "application/octet-stream",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("0123456789", 10);
                                 server_.waitAtGate();
                                 return false;
                               });
    });
    // The echo handler records the request. It answers with the path for an empty body, or else
    // with the body's size in decimal, such as "3145728" for 3 << 20 bytes.
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.set_content(req.body.empty() ? req.path : std::to_string(req.body.size()),
                      "application/octet-stream");
    };
    // A 303 makes libcurl follow with a bodiless GET to /echo/after. Only echo routes record, so
    // this hop itself is never seen.
    s.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/echo/after", 303);
    });
    s.Get("/echo/.*", echo);
    // A proxy receives the absolute URL as the target, so this pattern catches requests sent
    // through it.
    s.Get("http://proxied\\.invalid/.*", echo);  // as a proxy is asked: the whole URL
    s.Post("/echo/.*", echo);
    server_.start();
  }

  // Members initialize in declaration order, so closed_ is set before server_ starts and before
  // the /away handler reads it.
  const std::string closed_ = closedBase();
  LocalServer server_;
  std::unique_ptr<Transport> http_ = makeTransport(MapEnvironment());
};

// GET shows only Host and Accept-Encoding. buildHeaders sends "Expect:", "Accept:",
// "Content-Type:" and "Proxy-Connection:" to remove libcurl's own versions, and Accept-Encoding
// comes from CURLOPT_ACCEPT_ENCODING.
TEST_F(TransportTest, SendsOnlyTheGivenHeadersAndTheBodyAsIs) {
  auto r = http_->send(get(server_.url("/echo/get")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "/echo/get");

  // Over 1 MiB, where libcurl would otherwise ask for "100-continue".
  const std::string body = patterned(3 << 20);
  HttpRequest post = get(server_.url("/echo/post"));
  post.method = "POST";
  post.headers = {{"Content-Type", "text/x-mine"}, {"User-Agent", "ua/1"}};
  post.body = body;
  r = http_->send(post);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, std::to_string(body.size()));

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headerNames(), (std::set<std::string>{"Host", "Accept-Encoding"}));
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].headerNames(),
            (std::set<std::string>{"Host", "Accept-Encoding", "Content-Length", "Content-Type",
                                   "User-Agent"}));
  EXPECT_EQ(seen[1].header("Content-Type"), "text/x-mine");
  EXPECT_EQ(seen[1].header("User-Agent"), "ua/1");
  // Content-Length comes from CURLOPT_POSTFIELDSIZE_LARGE, set to the body's size, so the upload
  // goes out in one piece rather than chunked.
  EXPECT_EQ(seen[1].header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(seen[1].body == body);
}

// Through an HTTP proxy (libcurl reads http_proxy itself) the request still carries only the
// headers it was given and those of the transfer itself.
TEST_F(TransportTest, ThroughAProxyOnlyTheGivenHeadersGo) {
  const char* names[] = {"http_proxy", "no_proxy", "NO_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names)
    saved.push_back(readEnv(name));
  // The proxy is the local server itself. The ".invalid" host is never resolved here, and the Host
  // header still names it.
  putEnv("http_proxy", server_.url(""));
  putEnv("no_proxy", std::nullopt);
  putEnv("NO_PROXY", std::nullopt);
  HttpRequest request = get("http://proxied.invalid/echo/via-proxy");
  request.headers = {{"User-Agent", "ua/1"}};
  auto r = http_->send(request);
  // Restoring before any assertion keeps a failed ASSERT from leaving the proxy set for later
  // tests.
  for (std::size_t i = 0; i < saved.size(); ++i)
    putEnv(names[i], saved[i]);
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Host"), "proxied.invalid");
  EXPECT_EQ(seen[0].headerNames(),
            (std::set<std::string>{"Host", "Accept-Encoding", "User-Agent"}));
}

// The form's type belongs to the POST that carries the form, not to the GET a redirect makes.
TEST_F(TransportTest, FormTypeStaysWithTheFormAcrossARedirect) {
  // This sends a direct form POST, then one answered by a 303. Because /see-other does not record,
  // the server sees exactly two requests: the first POST and the GET to /echo/after.
  for (const char* path : {"/echo/form", "/see-other"}) {
    HttpRequest post = get(server_.url(path));
    post.method = "POST";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = "a=1";
    auto r = http_->send(post);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].headerNames(),
            (std::set<std::string>{"Host", "Accept-Encoding", "Content-Length", "Content-Type"}));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/echo/after");
  // On the GET, no Content-Type appears. buildHeaders skipped the form type for POST, leaving
  // libcurl to add it only to the hop that carries the body.
  EXPECT_EQ(seen[1].headerNames(), (std::set<std::string>{"Host", "Accept-Encoding"}));
}

TEST_F(TransportTest, AnyStatusIsAnAnswer) {
  auto r = http_->send(get(server_.url("/status/404")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "paste not found");
  // Header lookup ignores ASCII case, and an absent header reads as an empty string.
  EXPECT_EQ(r->header("x-THING"), "one");
  EXPECT_EQ(r->header("X-Absent"), "");
  EXPECT_FALSE(r->bodyError.has_value());
}

TEST_F(TransportTest, BodyIsCutAtTheLimitWithoutError) {
  struct Case {
    std::string path;
    std::size_t limit;
    std::size_t kept;
  };
  // Take /bytes/1001 with limit 1000. onBody finds room 1000 < len 1001, keeps 1000 bytes, sets
  // cutAtLimit and returns 0, and send treats that CURLE_WRITE_ERROR as success. With limit 0,
  // room is 0, so the first chunk ends the transfer with an empty body.
  for (const Case& c : std::vector<Case>{{"/bytes/1000", 1000, 1000},
                                         {"/bytes/1001", 1000, 1000},
                                         {"/bytes/300000", 1000, 1000},
                                         {"/bytes/10", 0, 0},
                                         // The limit counts unpacked bytes.
                                         {"/gzip/300000", 300000, 300000},
                                         {"/gzip/300000", 1000, 1000}}) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    auto r = http_->send(get(server_.url(c.path), c.limit));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), c.kept);
    EXPECT_TRUE(r->body == patterned(c.kept));
    EXPECT_FALSE(r->bodyError.has_value());
  }
}

TEST_F(TransportTest, FollowsTenRedirectsAndStopsAtTheEleventh) {
  // Ten redirects stay within kMaxRedirects. Eleven make libcurl return CURLE_TOO_MANY_REDIRECTS,
  // which curlMessage turns into its fixed text.
  auto r = http_->send(get(server_.url("/hop/10")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "landed");
  EXPECT_EQ(r->header("X-Final"), "yes");
  EXPECT_EQ(r->header("X-Hop"), "");  // only the final answer's headers

  r = http_->send(get(server_.url("/hop/11")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "stopped after 10 redirects");
}

TEST_F(TransportTest, BodyFailingPartWayKeepsWhatCame) {
  // The announced length is 1000 but only 10 bytes come. The answer had started, so send still
  // succeeds, with the 10 bytes and a bodyError.
  auto r = http_->send(get(server_.url("/drop")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123456789");
  EXPECT_TRUE(r->bodyError.has_value());

  HttpRequest slow = get(server_.url("/stall-body"));
  slow.timeout = milliseconds(1000);
  r = http_->send(slow);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "0123456789");
  ASSERT_TRUE(r->bodyError.has_value());
  EXPECT_NE(r->bodyError->message.find("timed out"), std::string::npos) << r->bodyError->message;
}

TEST_F(TransportTest, TimeLimitBeforeAnAnswerIsAnError) {
  HttpRequest slow = get(server_.url("/stall"));
  slow.timeout = milliseconds(1000);
  auto r = http_->send(slow);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

TEST_F(TransportTest, ErrorsNeverShowTheQuery) {
  // The URLs cover a refused connection, a redirect whose target has its own query, a URL the
  // parser rejects and an ftp scheme. Searching for the shared "SECRET" prefix catches both query
  // values.
  for (const std::string& url :
       {closed_ + "/raw/abc?api_key=SECRET1", server_.url("/away?api_key=SECRET1"),
        std::string("http://[::1/raw/abc?api_key=SECRET1"),
        std::string("ftp://127.0.0.1:9/raw/abc?api_key=SECRET1")}) {
    SCOPED_TRACE(url);
    auto r = http_->send(get(url));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().message.find("SECRET"), std::string::npos) << r.error().message;
  }
}

TEST_F(TransportTest, UnparsableUrlGivesTheParsersMessage) {
  for (const char* url : {"http://[::1", "http://[::1/api/paste"}) {
    // curl_url_set rejects these before any handle exists. The message is "URL rejected: "
    // followed by curl_url_strerror's text.
    auto r = http_->send(get(url));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "URL rejected: Bad IPv6 address");
  }
}

TEST_F(TransportTest, ServesTwoThreadsAtOnce) {
  std::vector<std::string> bodies(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // Each send builds its own easy handle and Transfer, and each thread writes only its own
    // bodies entry. Five matching paths per thread show that no answer crossed over.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto r = http_->send(get(server_.url("/echo/" + std::to_string(t))));
        if (r.ok()) bodies[t] += r->body;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(bodies[0], "/echo/0/echo/0/echo/0/echo/0/echo/0");
  EXPECT_EQ(bodies[1], "/echo/1/echo/1/echo/1/echo/1/echo/1");
}

TEST(WithoutQueries, TakesOutEveryQuery) {
  const std::string url = "http://h.test/raw/x?api_key=S1&password=P";
  struct Case {
    std::string text, want;
  };
  // Queries are cut from any URL in the text, fragment included. The given URL's query text is
  // removed even without its "?", which leaves the two spaces in "bad line  here".
  for (const Case& c : std::vector<Case>{
           {"Failed to connect to h.test port 80", "Failed to connect to h.test port 80"},
           {"GET http://h.test/raw/x?api_key=S1&password=P failed",
            "GET http://h.test/raw/x failed"},
           {"redirect to \"https://o.test/y?t=T2#f\" refused",
            "redirect to \"https://o.test/y\" refused"},
           {"bad line api_key=S1&password=P here", "bad line  here"},
           {"a http://h.test/?x b https://k.test/?y", "a http://h.test/ b https://k.test/"},
       }) {
    EXPECT_EQ(withoutQueries(c.text, url), c.want) << c.text;
  }
}

// HTTPS against a certificate authority made for the test.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    initHttp();
    // The process id in the name keeps concurrent test runs from sharing certificate files.
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("qil-tls-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_ / "hashed");
    const std::string d = dir_->string();
    const std::string script =
        "set -e; cd '" + d +
        "'\n"
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
        "ca.key -out ca.pem -days 2 -subj /CN=qil-test-ca\n"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out server.pem\n"
        "cp ca.pem hashed/ca.pem && openssl rehash hashed\n";
    // Output is discarded, and only success is recorded. SetUp then fails each test with a
    // readable reason.
    made_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing during teardown.
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(made_) << "could not make the test certificates with the openssl program";
  }

  static std::filesystem::path* dir_;
  static bool made_;
};

std::filesystem::path* TlsTest::dir_ = nullptr;
bool TlsTest::made_ = false;

TEST_F(TlsTest, TrustsOnlyWhatTheEnvironmentNames) {
  LocalServer server(std::make_unique<httplib::SSLServer>((*dir_ / "server.pem").c_str(),
                                                          (*dir_ / "server.key").c_str()),
                     "https");
  server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("over tls", "text/plain");
  });
  server.start();

  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    bool trusted;
  };
  const std::string ca = (*dir_ / "ca.pem").string();
  const std::string hashed = (*dir_ / "hashed").string();
  for (const Case& c : std::vector<Case>{{"file", ca, std::nullopt, true},
                                         {"folder", std::nullopt, hashed, true},
                                         {"system store", std::nullopt, std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    MapEnvironment env;
    if (c.file) env.set("SSL_CERT_FILE", *c.file);
    if (c.dir) env.set("SSL_CERT_DIR", *c.dir);
    // A new transport per case is needed because makeTransport reads the trust variables only
    // once, when the transport is made.
    auto r = makeTransport(env)->send(get(server.url("/hello")));
    if (c.trusted) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->body, "over tls");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace qil
