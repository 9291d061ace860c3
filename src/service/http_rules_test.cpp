/*
 * Checks three HTTP rules through tables of cases: resolveLocation, which turns a redirect's
 * Location into a full URL against the request URL; ProxyRules, which chooses a proxy for a scheme
 * and host from environment variables; and refusedRedirect, which decides whether a redirect is
 * refused and with what message. Each failing case reports its input next to the expectation. The
 * choose helper builds a fresh MapEnvironment for every call, so no case sees another case's
 * variables.
 */
#include "service/http_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace qil {
namespace {

TEST(ResolveLocation, FollowsEveryFormOfReference) {
  // The base has a port, a query and a fragment, so the cases show what a reference keeps: a path
  // reference drops the query and the fragment, while a query-only reference replaces just the
  // query.
  const std::string base = "http://h.test:8080/api/cli/version?x=1#frag";
  struct Case {
    std::string location, want;
  };
  // Traced from the directory /api/cli/: "../up?q=1" climbs one level, to /api/up?q=1, and
  // "../../../../top" climbs past the root and stops there, giving /top. "a:b/c" counts as having
  // a scheme because its colon comes before any slash, while "x/y:z" has a slash first and so is a
  // relative path.
  for (const Case& c : std::vector<Case>{
           {"https://o.test/a?b=c", "https://o.test/a?b=c"},
           {"HTTP://O.test", "HTTP://O.test"},
           {"//o.test/p", "http://o.test/p"},
           {"/raw/abc", "http://h.test:8080/raw/abc"},
           {"/a/./b/../c", "http://h.test:8080/a/c"},
           {"next", "http://h.test:8080/api/cli/next"},
           {"../up?q=1", "http://h.test:8080/api/up?q=1"},
           {"../../../../top", "http://h.test:8080/top"},
           {"./", "http://h.test:8080/api/cli/"},
           {"?page=2", "http://h.test:8080/api/cli/version?page=2"},
           {"/there#frag", "http://h.test:8080/there"},  // a fragment is never sent
           {"  /spaced  ", "http://h.test:8080/spaced"},
           {"a:b/c", "a:b/c"},  // a scheme of its own, refused later by the transport
           {"x/y:z", "http://h.test:8080/api/cli/x/y:z"},
       }) {
    // Streaming c.location names the case that failed.
    EXPECT_EQ(resolveLocation(base, c.location), c.want) << c.location;
  }
  // A base with no path resolves a relative reference as if its path were "/".
  EXPECT_EQ(resolveLocation("https://h.test", "p"), "https://h.test/p");
  // The base's query is dropped even when the base has no path.
  EXPECT_EQ(resolveLocation("https://h.test?q", "/p"), "https://h.test/p");
}

// The vars map is moved into a new environment, and new rules are read from it on every call, so
// the cases share no state.
ProxyChoice choose(std::map<std::string, std::string, std::less<>> vars, std::string_view scheme,
                   std::string_view host) {
  MapEnvironment env(std::move(vars));
  return ProxyRules::fromEnvironment(env).forTarget(scheme, host);
}

TEST(ProxyRules, EachSchemeHasItsVariableAndAllProxyForTheRest) {
  // With no variables set, the choice is System rather than Direct.
  EXPECT_EQ(choose({}, "https", "h.test").kind, ProxyChoice::Kind::System);

  auto c = choose({{"https_proxy", "http://p.test:3128"}, {"http_proxy", "q.test:8080"}}, "https",
                  "h.test");
  EXPECT_EQ(c.kind, ProxyChoice::Kind::Named);
  EXPECT_EQ(c.hostPort, "p.test:3128");
  c = choose({{"https_proxy", "http://p.test:3128"}, {"http_proxy", "q.test:8080"}}, "http",
             "h.test");
  EXPECT_EQ(c.hostPort, "q.test:8080");
  // Upper-case names are read too; ALL_PROXY is passed over because the scheme's own variable is
  // set, and a proxy with no port gets 1080.
  c = choose({{"HTTPS_PROXY", "p.test"}, {"ALL_PROXY", "a.test:1"}}, "https", "h.test");
  EXPECT_EQ(c.hostPort, "p.test:1080");  // libcurl's default proxy port
  // all_proxy covers http when http_proxy is absent. The user is kept as written, with its percent
  // escape undecoded, and the trailing "/" does not reach hostPort.
  c = choose({{"all_proxy", "http://u%20x:pw@a.test:1/"}}, "http", "h.test");
  EXPECT_EQ(c.hostPort, "a.test:1");
  EXPECT_EQ(c.user, "u%20x");
  EXPECT_EQ(c.password, "pw");
  // An IPv6 literal keeps its brackets when the default port is appended.
  c = choose({{"all_proxy", "[::1]"}}, "http", "h.test");
  EXPECT_EQ(c.hostPort, "[::1]:1080");
}

TEST(ProxyRules, ProxiesThatCannotBeUsedAreErrorsNotBypassed) {
  // A SOCKS proxy, an https proxy and a proxy URL with no host each yield Invalid with a message
  // instead of a fallback to direct or system.
  for (const char* value : {"socks5://s.test:1080", "https://p.test", "http://"}) {
    auto c = choose({{"https_proxy", value}}, "https", "h.test");
    EXPECT_EQ(c.kind, ProxyChoice::Kind::Invalid) << value;
    EXPECT_FALSE(c.error.empty()) << value;
  }
}

TEST(ProxyRules, NoProxyNamesHostsAndTheirSubdomains) {
  // The entries carry blanks around them, so each is trimmed; ".example.com" covers the domain
  // itself as well as its subdomains.
  const std::map<std::string, std::string, std::less<>> vars = {
      {"http_proxy", "p.test:1"}, {"no_proxy", " localhost, .example.com ,127.0.0.1,[::1]"}};
  struct Case {
    std::string host;
    ProxyChoice::Kind want;
  };
  for (const Case& c : std::vector<Case>{{"localhost", ProxyChoice::Kind::Direct},
                                         {"LOCALHOST", ProxyChoice::Kind::Direct},
                                         {"example.com", ProxyChoice::Kind::Direct},
                                         {"a.b.example.com", ProxyChoice::Kind::Direct},
                                         {"badexample.com", ProxyChoice::Kind::Named},
                                         {"127.0.0.1", ProxyChoice::Kind::Direct},
                                         {"127.0.0.10", ProxyChoice::Kind::Named},
                                         {"[::1]", ProxyChoice::Kind::Direct},
                                         {"other.test", ProxyChoice::Kind::Named}}) {
    EXPECT_EQ(choose(vars, "http", c.host).kind, c.want) << c.host;
  }
  // A lone "*" sends every host direct.
  EXPECT_EQ(choose({{"NO_PROXY", "*"}, {"http_proxy", "p:1"}}, "http", "any.test").kind,
            ProxyChoice::Kind::Direct);
}

// Each row gives the request URL, the redirect target, the rule, and the message expected when the
// redirect is refused.
TEST(RefusedRedirect, KeysStayWithTheirOriginAndHttpsNeverFallsBack) {
  struct Case {
    std::string from, to;
    RedirectRule rule;
    std::string want;  // "" when followed
  };
  // Both prefixes are followed by the target's host, with its port when one was written, and a
  // closing ")".
  const std::string other = "refused a redirect to another host (";
  const std::string plain = "refused a redirect from https to plain http (to ";
  // The explicit default ports 443 and 80, userinfo and host letter case do not change the origin.
  // Another port, or http to https, counts as another host under SameOrigin. Any allows other
  // hosts, but https to http is refused under both rules, and that message takes precedence over
  // the other-host one. The escape byte in the last host shows up in the message as the text \x1b.
  for (const Case& c : std::vector<Case>{
           {"https://q.test/api/paste", "https://Q.TEST:443/x?y", RedirectRule::SameOrigin, ""},
           {"http://q.test/raw/a?api_key=k", "http://u:p@q.test:80/b", RedirectRule::SameOrigin,
            ""},
           {"https://q.test/api/list", "https://evil.test/api/list?api_key=k",
            RedirectRule::SameOrigin, other + "evil.test)"},
           {"https://q.test/", "https://q.test:8443/", RedirectRule::SameOrigin,
            other + "q.test:8443)"},
           {"http://q.test/", "https://q.test/", RedirectRule::SameOrigin, other + "q.test)"},
           {"http://[::1]:80/", "http://[::1]/", RedirectRule::SameOrigin, ""},
           {"https://q.test/", "https://evil.test/", RedirectRule::Any, ""},
           {"http://q.test/", "https://evil.test/", RedirectRule::Any, ""},
           {"https://q.test/", "http://q.test/", RedirectRule::Any, plain + "q.test)"},
           {"https://q.test/", "http://evil.test:80/p?k", RedirectRule::SameOrigin,
            plain + "evil.test:80)"},
           {"https://q.test/", "https://ev\x1bil.test/", RedirectRule::SameOrigin,
            other + "ev\\x1bil.test)"},
       }) {
    auto refused = refusedRedirect(c.from, c.to, c.rule);
    // An empty string stands for a redirect that was followed.
    EXPECT_EQ(refused ? refused->message : "", c.want) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace qil
