#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/result.h"
#include "service/transport.h"

// Rules of the HTTP client that the Windows transport applies itself (WinHTTP leaves them to the
// caller), written to match what libcurl does on Unix.
namespace qil {

// The URL that a redirect's Location value leads to from `base`: an absolute URL as it is; a
// reference starting "//", "/" or "?", or a relative path, resolved against `base` with "." and
// ".." segments taken out (RFC 3986, section 5).
std::string resolveLocation(std::string_view base, std::string_view location);

// The scheme of an absolute URL in lower case ("https"); empty when it has none.
std::string urlScheme(std::string_view url);

// The error that refuses a redirect from `from` to `to` (both absolute) under `rule`, naming the
// host it would have gone to; nothing when it may be followed.
std::optional<Error> refusedRedirect(std::string_view from, std::string_view to, RedirectRule rule);

// How one request reaches its host.
struct ProxyChoice {
  enum class Kind {
    System,  // no variable speaks to it: the system's own settings
    Direct,  // no_proxy names the host
    Named,   // through hostPort
    Invalid  // the variable that applies cannot be used; `error` says why
  } kind = Kind::System;
  std::string hostPort;  // "host:port"; the port is 1080 when the variable names none
  std::string user, password;
  std::string shown;  // "scheme://host:port" as named by the variable, without credentials
  std::string error;
};

// The proxy variables of the environment, the forms libcurl reads: http_proxy for http,
// https_proxy for https, all_proxy for either when its own is unset, each a URL ("http://" or no
// scheme; user and password allowed) or "host:port"; no_proxy a comma-separated list of host
// names, each matching the name itself and every name below it, or "*" for all hosts.
class ProxyRules {
 public:
  static ProxyRules fromEnvironment(const Environment& env);
  ProxyChoice forTarget(std::string_view scheme, std::string_view host) const;

 private:
  std::string http_, https_, all_, noProxy_;
};

}  // namespace qil
