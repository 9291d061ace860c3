#include "service/transport.h"

#include "platform/handle_win32.h"
// Needs the definitions above.
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/wide.h"
#include "service/http_rules.h"
#include "text/format.h"

namespace qil {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

constexpr int kMaxRedirects = 10;
// The request body goes out in slices of this size.
constexpr DWORD kSendSlice = 256 * 1024;

// Older systems lack these; the option is then refused and the feature simply not used.
#ifndef WINHTTP_OPTION_DECOMPRESSION
#define WINHTTP_OPTION_DECOMPRESSION 118
#endif
#ifndef WINHTTP_DECOMPRESSION_FLAG_ALL
#define WINHTTP_DECOMPRESSION_FLAG_ALL 0x00000003
#endif
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

// The text of a WinHTTP failure. The common ones are worded here, so the message does not depend
// on which language pack or Windows version is present.
std::string winhttpMessage(DWORD code, const std::string& host, INTERNET_PORT port,
                           std::chrono::milliseconds limit) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve host: " + host;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Failed to connect to " + host + " port " + std::to_string(port);
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "Connection to " + host + " was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server's answer could not be read";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "TLS connection to " + host + " failed: the server's certificate is not trusted";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS connection to " + host + " failed";
    case ERROR_WINHTTP_INVALID_URL:
      return "URL rejected: the URL is malformed";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "URL rejected: only http and https are supported";
    default:
      break;
  }
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string m;
  if (n > 0 && text != nullptr) m = wide::toUtf8(std::wstring_view(text, n));
  if (text != nullptr) ::LocalFree(text);
  while (!m.empty() && (m.back() == '\r' || m.back() == '\n' || m.back() == ' ' || m.back() == '.'))
    m.pop_back();
  if (m.empty()) m = "HTTP error " + std::to_string(code);
  return m;
}

// One URL taken apart for WinHTTP.
struct Target {
  bool secure = false;
  std::string host;  // as written in the URL, for messages and proxy rules
  std::wstring wideHost;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;  // the fragment left out: it is never sent
};

Result<Target> crack(const std::string& url) {
  auto w = wide::fromUtf8(url);
  if (!w || w->empty()) return Error{"URL rejected: the URL is malformed"};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(w->c_str(), static_cast<DWORD>(w->size()), 0, &parts)) {
    return Error{winhttpMessage(::GetLastError(), {}, 0, {})};
  }
  Target t;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
    t.secure = true;
  } else if (parts.nScheme != INTERNET_SCHEME_HTTP) {
    return Error{winhttpMessage(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, {}, 0, {})};
  }
  if (parts.dwHostNameLength == 0) return Error{"URL rejected: no host name"};
  t.wideHost.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.host = wide::toUtf8(t.wideHost);
  t.port = parts.nPort;
  t.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra = extra.substr(0, extra.find(L'#'));
  t.pathAndQuery += extra;
  return t;
}

enum class Body { Carried, Dropped };

// The request headers as one block, checked as the Unix build checks them. A hop that no longer
// carries the body (a POST redirected into a GET) leaves out the body's type.
Result<std::wstring> headerBlock(const HeaderList& headers, Body body) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Error{"invalid request header " + name};
    }
    if (body == Body::Dropped && equalAsciiFold(name, "Content-Type")) continue;
    block += name;
    block += ": ";
    block += value;
    block += "\r\n";
  }
  auto w = wide::fromUtf8(block);
  if (!w) return Error{"invalid request header text"};
  return std::move(*w);
}

// The answer's status line and headers, in order, names as received.
HeaderList parseHeaders(std::string_view raw) {
  HeaderList out;
  bool first = true;
  while (!raw.empty()) {
    std::size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (first) {  // the status line
      first = false;
      continue;
    }
    line = trimOws(line);
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    out.emplace_back(std::string(trimOws(line.substr(0, colon))),
                     std::string(trimOws(line.substr(colon + 1))));
  }
  return out;
}

std::string queryRawHeaders(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             buf.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  buf.resize(size / sizeof(wchar_t));
  return wide::toUtf8(buf);
}

// Calls the request's progress callback; false when it threw, which ends the transfer as a
// failure (nothing is thrown out of a transfer).
bool reportProgress(const HttpRequest& request, std::uint64_t sent, std::uint64_t sentTotal,
                    std::uint64_t received, std::uint64_t receivedTotal) {
  if (!request.progress) return true;
  try {
    request.progress(sent, sentTotal, received, receivedTotal);
    return true;
  } catch (...) {
    return false;
  }
}

constexpr const char* kStoppedByProgress = "the transfer was stopped by its progress callback";

class WinHttpTransport : public Transport {
 public:
  WinHttpTransport(Internet session, ProxyRules proxies)
      : session_(std::move(session)), proxies_(std::move(proxies)) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (request.method != "GET" && request.method != "POST") {
      return Error{"unsupported HTTP method " + request.method};
    }
    auto headers = headerBlock(request.headers, Body::Carried);
    if (!headers) return headers.error();
    if (request.body.size() > ULONG_MAX) return Error{"request body too large"};
    if (!session_) return Error{"cannot start an HTTP request"};

    const auto deadline = Clock::now() + request.timeout;
    std::string url = request.url;
    bool post = request.method == "POST";
    RequestBody::Reader body(request.body);
    for (int redirects = 0;; ++redirects) {
      auto target = crack(url);
      if (!target) return target.error();
      Hop hop = exchange(*target, post, *headers, body, deadline, request);
      if (hop.error) {
        std::string text = withoutQueries(hop.error->message, request.url);
        // Otherwise the failure reads as the service's, whose address the caller shows.
        auto proxy = proxies_.forTarget(target->secure ? "https" : "http", target->host);
        if ((proxy.kind == ProxyChoice::Kind::Named || proxy.kind == ProxyChoice::Kind::Invalid) &&
            !proxy.shown.empty()) {
          text = "through the proxy " + proxy.shown + ": " + text;
        }
        return Error{terminalSafe(text)};
      }
      if (!hop.location) {
        // Without the system's unpacking (before Windows 8.1) nothing compressed was asked for;
        // an answer packed anyway cannot be read, and its packed bytes must not pass for it.
        const std::string coding = hop.contentEncoding;
        if (!hop.unpacks && !coding.empty() && !equalAsciiFold(coding, "identity")) {
          return Error{"the answer is compressed (" + coding +
                       ") and this system cannot unpack it"};
        }
        const bool packed = !coding.empty() && !equalAsciiFold(coding, "identity");
        return finish(std::move(hop), *target, deadline, request, packed);
      }
      if (redirects == kMaxRedirects) {
        return Error{"stopped after " + std::to_string(kMaxRedirects) + " redirects"};
      }
      // As browsers and the Unix build do: 303, and 301 or 302 after a POST, continue as a GET;
      // 307 and 308 repeat the request as it was.
      if (post && (hop.status == 303 || hop.status == 301 || hop.status == 302)) {
        post = false;
        headers = headerBlock(request.headers, Body::Dropped);
      }
      std::string next = resolveLocation(url, *hop.location);
      if (auto refused = refusedRedirect(url, next, request.redirects)) return std::move(*refused);
      url = std::move(next);
    }
  }

 private:
  // One request and its answer's headers.
  struct Hop {
    std::optional<Error> error;  // no answer
    Internet connection, request;
    int status = 0;
    std::optional<std::string> location;  // set when the answer is a redirect to follow
    bool unpacks = false;  // the system unpacks compressed answers (and so asked for them)
    std::string contentEncoding;
  };

  // Before each phase the time left becomes every WinHTTP time limit, so the request as a whole
  // keeps to its own. False when no time is left.
  static bool limitTo(HINTERNET request, Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    ::WinHttpSetTimeouts(request, ms, ms, ms, ms);
    // The wait for an answer's headers has a limit of its own (90 s unless set).
    DWORD wait = static_cast<DWORD>(ms);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    return true;
  }

  // A POST sends the body from its first byte.
  Hop exchange(const Target& t, bool post, const std::wstring& headers, RequestBody::Reader& body,
               Clock::time_point deadline, const HttpRequest& original) {
    Hop hop;
    auto fail = [&](DWORD code) {
      hop.error = Error{winhttpMessage(code, t.host, t.port, original.timeout)};
      return std::move(hop);
    };
    hop.connection.reset(::WinHttpConnect(session_.get(), t.wideHost.c_str(), t.port, 0));
    if (!hop.connection) return fail(::GetLastError());
    // No accept types: the request carries no Accept header.
    hop.request.reset(::WinHttpOpenRequest(
        hop.connection.get(), post ? L"POST" : L"GET", t.pathAndQuery.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, t.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!hop.request) return fail(::GetLastError());
    HINTERNET r = hop.request.get();

    // Redirects are followed here, hop by hop, so they are counted and timed with the request.
    DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &redirectPolicy, sizeof redirectPolicy);
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    hop.unpacks = ::WinHttpSetOption(r, WINHTTP_OPTION_DECOMPRESSION, &decompression,
                                     sizeof decompression) != 0;
    if (auto e = applyProxy(r, t)) {
      hop.error = std::move(e);
      return hop;
    }

    if (!limitTo(r, deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
    // The headers go first with the body's length; the body follows in slices, each made just
    // before it is written and reported once it has left.
    const DWORD size = post ? static_cast<DWORD>(original.body.size()) : 0;
    if (!::WinHttpSendRequest(r, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1L),
                              WINHTTP_NO_REQUEST_DATA, 0, size, 0)) {
      return fail(::GetLastError());
    }
    if (size > 0) {
      body.rewind();
      std::vector<char> slice(std::min<DWORD>(size, kSendSlice));
      for (DWORD sent = 0; sent < size;) {
        const std::size_t made =
            body.read(slice.data(), std::min<std::size_t>(slice.size(), size - sent));
        if (made == 0) return fail(ERROR_WINHTTP_CONNECTION_ERROR);  // a body shorter than said
        for (std::size_t at = 0; at < made;) {
          if (!limitTo(r, deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
          DWORD written = 0;
          if (!::WinHttpWriteData(r, slice.data() + at, static_cast<DWORD>(made - at), &written)) {
            return fail(::GetLastError());
          }
          if (written == 0) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
          at += written;
          sent += written;
        }
        if (!reportProgress(original, sent, size, 0, 0)) {
          hop.error = Error{kStoppedByProgress};
          return hop;
        }
      }
    }
    if (!limitTo(r, deadline)) return fail(ERROR_WINHTTP_TIMEOUT);
    if (!::WinHttpReceiveResponse(r, nullptr)) return fail(::GetLastError());

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!::WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                               WINHTTP_NO_HEADER_INDEX)) {
      return fail(::GetLastError());
    }
    hop.status = static_cast<int>(status);
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    for (const auto& [name, value] : parseHeaders(queryRawHeaders(r))) {
      if (redirect && !hop.location && equalAsciiFold(name, "Location")) hop.location = value;
      if (hop.contentEncoding.empty() && equalAsciiFold(name, "Content-Encoding"))
        hop.contentEncoding = value;
    }
    return hop;
  }

  // Reads the final answer's body within the limits. `packed`: the announced length is that of
  // the compressed bytes, so it cannot be compared with what the reads give.
  HttpResponse finish(Hop hop, const Target& t, Clock::time_point deadline,
                      const HttpRequest& request, bool packed) {
    HINTERNET r = hop.request.get();
    HttpResponse response;
    response.status = hop.status;
    response.headers = parseHeaders(queryRawHeaders(r));
    std::uint64_t announced = 0;  // the answer's announced size, 0 while unknown
    if (std::string length = response.header("Content-Length"); !length.empty()) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(length.c_str(), &end, 10);
      if (end != nullptr && *end == '\0') {
        announced = n;
        response.body.reserve(static_cast<std::size_t>(
            std::min<unsigned long long>(n, std::min<std::size_t>(request.maxBody, 64u << 20))));
      }
    }
    std::string& body = response.body;
    char buf[65536];
    for (;;) {
      if (!limitTo(r, deadline)) {
        response.bodyError =
            Error{cutShort(winhttpMessage(ERROR_WINHTTP_TIMEOUT, t.host, t.port, request.timeout))};
        break;
      }
      if (body.size() >= request.maxBody) {
        // One byte more tells a body of exactly the limit from a longer one.
        DWORD extra = 0;
        response.truncated = ::WinHttpReadData(r, buf, 1, &extra) && extra > 0;
        break;
      }
      // Never more than the limit leaves room for: the rest is not read.
      DWORD want =
          static_cast<DWORD>(std::min<std::size_t>(sizeof buf, request.maxBody - body.size()));
      DWORD got = 0;
      if (!::WinHttpReadData(r, buf, want, &got)) {
        response.bodyError = Error{cutShort(terminalSafe(withoutQueries(
            winhttpMessage(::GetLastError(), t.host, t.port, request.timeout), request.url)))};
        break;
      }
      if (got == 0) {
        // Some systems end a body that the connection cut short as if it were complete.
        if (!packed && announced > body.size()) {
          response.bodyError =
              Error{cutShort("the connection closed after " + std::to_string(body.size()) + " of " +
                             std::to_string(announced) + " bytes")};
        }
        break;
      }
      body.append(buf, got);
      if (!reportProgress(request, request.body.size(), request.body.size(), body.size(),
                          announced)) {
        response.bodyError = Error{kStoppedByProgress};
        break;
      }
    }
    return response;
  }

  // Proxies named by the environment, for this one target; none named leaves the system's.
  Status applyProxy(HINTERNET r, const Target& t) {
    auto choice = proxies_.forTarget(t.secure ? "https" : "http", t.host);
    if (choice.kind == ProxyChoice::Kind::System) return std::nullopt;
    if (choice.kind == ProxyChoice::Kind::Invalid) return Error{choice.error};
    WINHTTP_PROXY_INFO info{};
    std::wstring server;
    if (choice.kind == ProxyChoice::Kind::Direct) {
      info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    } else {
      auto w = wide::fromUtf8(choice.hostPort);
      if (!w || w->empty()) return Error{"invalid proxy " + choice.hostPort};
      server = *w;
      info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      info.lpszProxy = server.data();
    }
    if (!::WinHttpSetOption(r, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
      return Error{"cannot use the proxy: " + winhttpMessage(::GetLastError(), {}, 0, {})};
    }
    if (choice.kind == ProxyChoice::Kind::Named && !choice.user.empty()) {
      auto user = wide::fromUtf8(choice.user).value_or(std::wstring());
      auto pass = wide::fromUtf8(choice.password).value_or(std::wstring());
      ::WinHttpSetOption(r, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                         static_cast<DWORD>(user.size()));
      ::WinHttpSetOption(r, WINHTTP_OPTION_PROXY_PASSWORD, pass.data(),
                         static_cast<DWORD>(pass.size()));
    }
    return std::nullopt;
  }

  Internet session_;
  ProxyRules proxies_;
};

}  // namespace

void initHttp() {}

std::unique_ptr<Transport> makeTransport(const Environment& env) {
  // No agent name: the User-Agent header is only what a request itself carries. The system's
  // proxy settings (automatic where the system knows them) unless the environment names one.
  Internet session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return std::make_unique<WinHttpTransport>(std::move(session), ProxyRules::fromEnvironment(env));
}

}  // namespace qil
