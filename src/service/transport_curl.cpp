#include <curl/curl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/transport.h"

#include "platform/environment.h"
#include "platform/large_pages.h"
#include "service/http_rules.h"
#include "text/format.h"

namespace qil {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

constexpr long kMaxRedirects = 10;
// Fewer, larger sends for a large body; libcurl's default is 64 KiB.
constexpr long kUploadBuffer = 512L * 1024L;

// Trusted certificates named by the environment, the way OpenSSL reads them: each variable
// replaces its own default, an unset or empty one leaves libcurl's.
struct TrustStore {
  std::string caFile;
  std::string caDir;
};

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equalAsciiFold(h.first, name)) return true;
  }
  return false;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  std::size_t maxBody = 0;
  HttpResponse response;
  int hopStatus = 0;
  bool inHeaders = false;
  bool hopHasLocation = false;
  bool answerStarted = false;  // the final answer's headers are complete
  bool cutAtLimit = false;
  bool reserved = false;
  RedirectRule redirects = RedirectRule::Any;
  std::string location;                  // of the current hop
  std::optional<Error> refusedRedirect;  // set when a redirect ended the transfer
};

// Before libcurl follows a redirect: false (which ends the transfer) when the rules refuse it.
bool mayFollow(Transfer& t) {
  char* current = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) {
    current = const_cast<char*>("");
  }
  t.refusedRedirect = refusedRedirect(current, resolveLocation(current, t.location), t.redirects);
  return !t.refusedRedirect;
}

// Every answer (redirect hops and interim 1xx included) starts with its status line; only the
// last one's headers are kept.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();
    t.inHeaders = true;
    t.hopHasLocation = false;
    t.location.clear();
    t.hopStatus = 0;
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        code = code * 10 + (rest[i] - '0');
      }
      t.hopStatus = code;
    }
    return len;
  }
  if (!t.inHeaders) return len;  // trailers after a chunked body
  std::string_view trimmed = trimOws(line);
  if (trimmed.empty()) {
    t.inHeaders = false;
    const bool interim = t.hopStatus >= 100 && t.hopStatus < 200;
    const bool redirect = t.hopStatus >= 300 && t.hopStatus < 400 && t.hopHasLocation;
    if (!interim && !redirect) t.answerStarted = true;
    if (redirect && t.hopStatus != 304 && !mayFollow(t)) return 0;
    return len;
  }
  auto colon = trimmed.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = trimOws(trimmed.substr(0, colon));
  std::string_view value = trimOws(trimmed.substr(colon + 1));
  if (equalAsciiFold(name, "Location") && !t.hopHasLocation) {
    t.hopHasLocation = true;
    t.location = value;
  }
  t.response.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

// Keeps at most maxBody bytes; a chunk that would pass the limit ends the transfer, so the
// rest is never read.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  t.answerStarted = true;
  std::string& body = t.response.body;
  if (!t.reserved) {
    t.reserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      body.reserve(std::min(static_cast<std::size_t>(announced), t.maxBody));
      adviseLargePages(body.data(), body.capacity());
    }
  }
  const std::size_t room = t.maxBody - body.size();
  if (len > room) {
    body.append(data, room);
    t.cutAtLimit = true;
    return 0;  // aborts with CURLE_WRITE_ERROR
  }
  body.append(data, len);
  return len;
}

// The request body straight into libcurl's send buffer, made as it goes.
std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  try {
    return static_cast<RequestBody::Reader*>(user)->read(buffer, size * count);
  } catch (...) {
    return CURL_READFUNC_ABORT;
  }
}

// libcurl rewinds the body when a redirect keeps it (307, 308); nothing else seeks.
int onSeek(void* user, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  try {
    static_cast<RequestBody::Reader*>(user)->rewind();
    return CURL_SEEKFUNC_OK;
  } catch (...) {
    return CURL_SEEKFUNC_FAIL;
  }
}

std::uint64_t count(curl_off_t n) {
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// An exception must not unwind through libcurl: one ends the transfer instead.
int onXferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
  try {
    (*static_cast<const HttpProgress*>(user))(count(ulnow), count(ultotal), count(dlnow),
                                              count(dltotal));
    return 0;
  } catch (...) {
    return 1;
  }
}

Result<Slist> buildHeaders(const HttpRequest& request) {
  Slist list;
  auto add = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return false;
    if (!list) list.reset(head);
    return true;
  };
  // libcurl sends this type with a POST body of its own accord, and only on the hop that
  // carries the body: given as a header, it would follow a redirect onto the bodiless GET.
  const bool formPost = request.method == "POST";
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Error{"invalid request header " + name};
    }
    if (formPost && equalAsciiFold(name, "Content-Type") &&
        value == "application/x-www-form-urlencoded") {
      continue;
    }
    // "Name;" is libcurl's form for a header sent with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return Error{"out of memory"};
  }
  // "Name:" removes a header libcurl would add on its own (unless the request names it).
  for (const char* name : {"Expect", "Accept", "Content-Type", "Proxy-Connection"}) {
    if (!hasHeader(request.headers, name) && !add(std::string(name) + ":")) {
      return Error{"out of memory"};
    }
  }
  return list;
}

std::string curlMessage(CURLcode rc, const char* buffer, std::string_view url) {
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    return "stopped after " + std::to_string(kMaxRedirects) + " redirects";
  }
  std::string_view text = (buffer && buffer[0]) ? std::string_view(buffer) : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  // Texts may quote what the answer said (a host name): nothing in them may act on a terminal.
  return terminalSafe(withoutQueries(text, url));
}

// The proxy libcurl will go through for this URL, as "scheme://host:port"; empty for none.
std::string proxyFor(const ProxyRules& proxies, CURLU* url) {
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, which, &text, 0) == CURLUE_OK && text) value = text;
    curl_free(text);
    return value;
  };
  const ProxyChoice choice = proxies.forTarget(part(CURLUPART_SCHEME), part(CURLUPART_HOST));
  const bool named = choice.kind == ProxyChoice::Kind::Named ||
                     (choice.kind == ProxyChoice::Kind::Invalid && !choice.hostPort.empty());
  return named ? choice.shown : std::string();
}

class CurlTransport : public Transport {
 public:
  CurlTransport(TrustStore trust, ProxyRules proxies)
      : trust_(std::move(trust)), proxies_(std::move(proxies)) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    // The parser's own message for a URL that cannot be used, before anything is sent.
    Url parsed(curl_url());
    if (!parsed) return Error{"out of memory"};
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0); uc) {
      return Error{std::string("URL rejected: ") + curl_url_strerror(uc)};
    }

    auto headers = buildHeaders(request);
    if (!headers) return headers.error();

    // Declared before the handle, which may still touch them while it is cleaned up.
    Transfer t;
    RequestBody::Reader bodyReader(request.body);
    t.maxBody = request.maxBody;
    t.redirects = request.redirects;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Easy easy(curl_easy_init());
    if (!easy) return Error{"cannot start an HTTP request"};
    CURL* h = easy.get();
    t.easy = h;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, trust_.caFile.c_str());
    if (!trust_.caDir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, trust_.caDir.c_str());
    // The same certificates decide which an https:// proxy may present.
    if (!trust_.caFile.empty()) curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, trust_.caFile.c_str());
    if (!trust_.caDir.empty()) curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, trust_.caDir.c_str());
    // A CONNECT carries only what the protocol needs; the request's own headers stay inside.
    curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxyHeaders_.get());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Large answers (up to 50 MiB) arrive in far fewer, larger reads.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    if (request.progress) {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onXferInfo);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.progress);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    if (request.method == "POST") {
      // The body is made as libcurl sends it; its size known up front keeps it one piece with a
      // Content-Length.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &bodyReader);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &bodyReader);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    } else if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      return Error{"unsupported HTTP method " + request.method};
    }

    const CURLcode rc = curl_easy_perform(h);
    if (t.refusedRedirect) return std::move(*t.refusedRedirect);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cutAtLimit)) {
      Error error{curlMessage(rc, errorBuffer, request.url)};
      if (!t.answerStarted) {
        // Otherwise the failure reads as the service's, whose address the caller shows.
        if (std::string proxy = proxyFor(proxies_, parsed.get()); !proxy.empty()) {
          error.message = "through the proxy " + terminalSafe(proxy) + ": " + error.message;
        }
        return error;
      }
      if (rc != CURLE_ABORTED_BY_CALLBACK) error.message = cutShort(error.message);
      t.response.bodyError = std::move(error);
    }
    t.response.truncated = t.cutAtLimit;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    return std::move(t.response);
  }

 private:
  TrustStore trust_;
  ProxyRules proxies_;
  Slist proxyHeaders_{curl_slist_append(nullptr, "Proxy-Connection:")};
};

}  // namespace

void initHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

#ifdef QIL_CA_SEARCH
namespace {

// The portable build has no CA location compiled in: it takes the first bundle found where
// the common distributions keep theirs.
std::string systemCaBundle() {
  static constexpr const char* kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  for (const char* path : kBundles)
    if (::access(path, R_OK) == 0) return path;
  return "";
}

}  // namespace
#endif

std::unique_ptr<Transport> makeTransport(const Environment& env) {
  // Read here, below the seam, so a private CA can be trusted without a code path of its own.
  TrustStore trust{env.get("SSL_CERT_FILE"), env.get("SSL_CERT_DIR")};
#ifdef QIL_CA_SEARCH
  if (trust.caFile.empty() && trust.caDir.empty()) trust.caFile = systemCaBundle();
#endif
  return std::make_unique<CurlTransport>(std::move(trust), ProxyRules::fromEnvironment(env));
}

}  // namespace qil
