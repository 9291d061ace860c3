#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/result.h"

namespace qil {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Called from inside a transfer, on the sending thread, as bytes move: the request body sent so
// far and its size, the answer body received so far and its announced size (0 while unknown).
using HttpProgress = std::function<void(std::uint64_t sent, std::uint64_t sentTotal,
                                        std::uint64_t received, std::uint64_t receivedTotal)>;

// Which redirects a request follows. Never from https to plain http, whatever the rule.
enum class RedirectRule {
  Any,         // up to the limit, to any host
  SameOrigin,  // only to the same scheme, host and port: the request carries a key or password
};

// A request body made on demand as it is sent, so a large one is never held whole in its sent
// form. Its size is fixed before the first byte (it goes out as Content-Length).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  // Writes the next bytes at `out`, at most `room` (room > 0), and returns how many: 0 only once
  // all size() bytes are out.
  virtual std::size_t read(char* out, std::size_t room) = 0;
  // Back to the first byte, for a transport that sends the body again (a redirect that keeps it).
  virtual void rewind() = 0;
};

// A request body: fixed bytes or a source. Neither is owned: the caller keeps it alive for the
// call.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::string_view bytes) : bytes_(bytes) {}
  RequestBody(const std::string& bytes) : bytes_(bytes) {}
  RequestBody(const char* bytes) : bytes_(bytes) {}
  RequestBody(BodySource& source) : source_(&source) {}

  std::uint64_t size() const { return source_ ? source_->size() : bytes_.size(); }
  bool empty() const { return size() == 0; }

  // One pass over the body from its first byte (a source is rewound when the pass starts).
  class Reader {
   public:
    explicit Reader(const RequestBody& body);
    // As BodySource::read.
    std::size_t read(char* out, std::size_t room);
    void rewind();

   private:
    const RequestBody& body_;
    std::uint64_t offset_ = 0;
  };

  // The whole body as bytes (tests and small bodies).
  std::string bytes() const;
  explicit operator std::string() const { return bytes(); }

 private:
  std::string_view bytes_;
  BodySource* source_ = nullptr;
};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  HeaderList headers;  // sent exactly as given, one value per name
  RequestBody body;
  std::chrono::milliseconds timeout{30000};  // total: connect, redirects, body
  std::size_t maxBody = 0;                   // body bytes beyond this are neither read nor kept
  HttpProgress progress;                     // optional; costs nothing when empty
  RedirectRule redirects = RedirectRule::Any;
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;  // of the final answer after redirects; names as received
  std::string body;
  // Set when the body ended early (the connection closed or was reset before its announced end,
  // the time limit ran out); `body` holds what came until then.
  std::optional<Error> bodyError;
  // More than maxBody bytes came: `body` holds the first maxBody, the rest was not read.
  bool truncated = false;

  // The first value of the header, matched without regard to ASCII case; empty when absent.
  std::string header(std::string_view name) const;
};

// The HTTP seam. An Error result means no HTTP answer was obtained (the URL did not parse, the
// connection, TLS, a redirect or the time limit failed); any answer, whatever its status, is a
// response. Error texts never contain the request's query string. Safe to use from two threads.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The text with every query string taken out: the request URL's own query wherever it appears,
// and in any URL the text quotes, everything from its "?" on. Transport error texts pass through
// it because a query may carry an API key or a password.
std::string withoutQueries(std::string_view text, std::string_view requestUrl);

// Header names compare without regard to ASCII case.
bool equalAsciiFold(std::string_view a, std::string_view b);

// A header line or part of one without the blanks around it (and a line end after it).
std::string_view trimOws(std::string_view s);

// The text of a bodyError, from the client's own description of the failure.
std::string cutShort(std::string_view description);

// Once per process, before any thread starts.
void initHttp();

// The platform's transport: redirects (at most 10), proxies and certificates from the
// environment `env`, compressed answers unpacked.
std::unique_ptr<Transport> makeTransport(const Environment& env);

}  // namespace qil
