/*
 * Provides URL and proxy rules as plain string work, with no network involved. resolveLocation
 * turns a redirect's Location into an absolute URL, by hand-parsing the base and removing dot
 * segments. refusedRedirect parses both URLs into lower-cased origins and compares them.
 * ProxyRules reads the proxy variables once through fromEnvironment. forTarget then checks
 * no_proxy before handing the applicable variable to parseProxy.
 */
#include "service/http_rules.h"

#include <algorithm>
#include <vector>

#include "text/format.h"

namespace qil {
namespace {

// Changes only ASCII letters; every other byte, including each byte of a UTF-8 sequence, passes
// unchanged whatever the locale.
char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    c = asciiLower(c);
  return r;
}

// Only spaces and tabs are removed; line breaks and any other whitespace stay.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The first character gets no special check, so a scheme starting with a digit or '+' also passes.
bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// "/a/b/../c/./d" → "/a/c/d"; the path starts with "/".
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  // Starts after the leading '/'. Trace of "/a/b/../c/./d": after a and b, ".." pops b, "." is
  // skipped, and c and d are kept, giving "/a/c/d". Empty segments (from "//") are kept as they
  // are.
  std::size_t at = 1;
  for (;;) {
    std::size_t next = path.find('/', at);
    std::string_view seg = path.substr(at, next == std::string_view::npos ? path.npos : next - at);
    const bool last = next == std::string_view::npos;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      // A final ".." or "." leaves a trailing slash: "/a/b/.." gives "/a/", and "/.." gives "/".
      if (last) kept.emplace_back();
    } else if (seg == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(seg);
    }
    if (last) break;
    at = next + 1;
  }
  std::string out;
  for (auto s : kept) {
    out += '/';
    out += s;
  }
  return out.empty() ? "/" : out;
}

// Scheme, host and port of an absolute URL, in lower case, the port filled in for http and https.
struct Origin {
  std::string scheme, host, port;
  std::string authority() const { return port.empty() ? host : host + ":" + port; }
};

Origin originOf(std::string_view url) {
  Origin o;
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return o;
  o.scheme = urlScheme(url);
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Everything up to the last '@' is credentials and is dropped.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port;
  // A bracketed IPv6 host keeps its brackets; a port counts only after "]:".
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    host = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
    rest.remove_prefix(host.size());
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
  } else if (auto c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  o.host = lowered(host);
  o.port = std::string(port);
  return o;
}

std::string effectivePort(const Origin& o) {
  if (!o.port.empty()) return o.port;
  if (o.scheme == "https") return "443";
  if (o.scheme == "http") return "80";
  return {};
}

// The proxy variable's value taken apart; `error` set when it cannot be used.
ProxyChoice parseProxy(std::string_view value) {
  ProxyChoice c;
  c.kind = ProxyChoice::Kind::Named;
  std::string_view rest = trimmed(value);
  std::string scheme = "http";
  if (auto s = rest.find("://"); s != std::string_view::npos) {
    scheme = lowered(rest.substr(0, s));
    rest.remove_prefix(s + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    auto colon = info.find(':');
    c.user = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) c.password = std::string(info.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  if (rest.empty()) {
    c.kind = ProxyChoice::Kind::Invalid;
    c.error = "the proxy names no host";
    return c;
  }
  // A port after the host (after the closing bracket of an IPv6 address).
  std::size_t hostEnd = rest.front() == '[' ? rest.find(']') : 0;
  bool hasPort = rest.find(':', hostEnd == std::string_view::npos ? 0 : hostEnd) != rest.npos;
  c.hostPort = std::string(rest);
  if (!hasPort) c.hostPort += ":1080";
  c.shown = scheme + "://" + c.hostPort;
  // A scheme other than http makes the choice Invalid, yet hostPort and shown stay filled in, so a
  // message can still name the proxy.
  if (scheme != "http") {
    c.kind = ProxyChoice::Kind::Invalid;
    c.error = "proxy scheme " + scheme + " is not supported (only http)";
  }
  return c;
}

// Brackets, case and trailing dots are taken off both the host and each entry. An entry ".q.test"
// then matches "q.test" and "api.q.test", but not "xq.test", because the character before the
// match must be a dot. Entries left empty are skipped.
bool bypassed(std::string_view noProxy, std::string_view host) {
  std::string h = lowered(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  while (!h.empty() && h.back() == '.')
    h.pop_back();
  std::string_view list = noProxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string entry = lowered(trimmed(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // "*" bypasses every host, whatever the entries after it.
    if (entry == "*") return true;
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
      entry = entry.substr(1, entry.size() - 2);
    while (!entry.empty() && entry.front() == '.')
      entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.')
      entry.pop_back();
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// A variable set to an empty value counts as unset, so the next name is tried.
std::string firstSet(const Environment& env, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::string v = env.get(n); !v.empty()) return v;
  }
  return {};
}

}  // namespace

std::string resolveLocation(std::string_view base, std::string_view location) {
  location = trimmed(location);
  // The fragment is cut off before the absolute check, so it never reaches the result.
  location = location.substr(0, location.find('#'));  // never sent
  // A scheme of its own makes it absolute.
  std::size_t colon = location.find(':');
  // The text is absolute only if the part before the first ':' is non-empty, made of scheme
  // characters, and holds no '/' or '?'. So "mailto:x" is returned as it is, while "./a:b" is
  // resolved as a path.
  if (colon != std::string_view::npos && colon > 0 && location.find_first_of("/?") > colon &&
      std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon),
                  isSchemeChar)) {
    return std::string(location);
  }
  base = base.substr(0, base.find('#'));
  std::size_t schemeEnd = base.find("://");
  // With a base that is not absolute, the location comes back unresolved.
  if (schemeEnd == std::string_view::npos) return std::string(location);
  std::size_t pathStart = base.find_first_of("/?", schemeEnd + 3);
  std::string_view origin = base.substr(0, pathStart);
  std::string_view path =
      pathStart == std::string_view::npos ? std::string_view("/") : base.substr(pathStart);
  path = path.substr(0, path.find('?'));
  if (path.empty()) path = "/";

  if (location.starts_with("//")) {
    return std::string(base.substr(0, schemeEnd)) + ":" + std::string(location);
  }
  // An empty location gives the base, without its fragment.
  if (location.empty()) return std::string(base);
  std::string target;
  if (location.front() == '?') {
    target = std::string(path) + std::string(location);
  } else if (location.front() == '/') {
    target = std::string(location);
  } else {
    // A relative path replaces the base's last segment: from "/a/b", "c" gives "/a/c".
    target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
  }
  std::size_t q = target.find('?');
  std::string query = q == std::string::npos ? std::string() : target.substr(q);
  // Only the path goes through dot removal; the query is appended untouched.
  return std::string(origin) + removeDotSegments(std::string_view(target).substr(0, q)) + query;
}

std::string urlScheme(std::string_view url) {
  const auto colon = url.find("://");
  // A leading "://" or any character outside the scheme set gives an empty scheme.
  if (colon == std::string_view::npos || colon == 0) return {};
  for (char c : url.substr(0, colon)) {
    if (!isSchemeChar(c)) return {};
  }
  return lowered(url.substr(0, colon));
}

std::optional<Error> refusedRedirect(std::string_view from, std::string_view to,
                                     RedirectRule rule) {
  const Origin a = originOf(from), b = originOf(to);
  // The name comes from the answer: it is shown, so nothing in it may act on a terminal.
  const std::string shown = terminalSafe(b.authority());
  // Leaving https for a non-https scheme is refused under every rule.
  if (a.scheme == "https" && b.scheme != "https") {
    return Error{"refused a redirect from https to plain http (to " + shown + ")"};
  }
  if (rule == RedirectRule::SameOrigin &&
      (a.scheme != b.scheme || a.host != b.host || effectivePort(a) != effectivePort(b))) {
    return Error{"refused a redirect to another host (" + shown + ")"};
  }
  return std::nullopt;
}

ProxyRules ProxyRules::fromEnvironment(const Environment& env) {
  ProxyRules r;
  // Only the lower-case http_proxy is read; the other three variables are also read in upper case,
  // with lower case taking priority.
  r.http_ = firstSet(env, {"http_proxy"});
  r.https_ = firstSet(env, {"https_proxy", "HTTPS_PROXY"});
  r.all_ = firstSet(env, {"all_proxy", "ALL_PROXY"});
  r.noProxy_ = firstSet(env, {"no_proxy", "NO_PROXY"});
  return r;
}

ProxyChoice ProxyRules::forTarget(std::string_view scheme, std::string_view host) const {
  const std::string& own = lowered(scheme) == "https" ? https_ : http_;
  const std::string& value = own.empty() ? all_ : own;
  // no_proxy is checked before anything else, so a listed host gets Direct even when no proxy
  // variable is set.
  if (!noProxy_.empty() && bypassed(noProxy_, host)) {
    ProxyChoice direct;
    direct.kind = ProxyChoice::Kind::Direct;
    return direct;
  }
  // No variable applies, so the default-constructed choice is System.
  if (value.empty()) return {};
  return parseProxy(value);
}

}  // namespace qil
