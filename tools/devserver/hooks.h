#pragma once

// State behind the /_test/ endpoints: the log of received requests, the queue of scripted
// answers and the redirect chains those answers start.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "incoming.h"

namespace devserver {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::optional<std::size_t> bodySize;  // that many "a" bytes in place of body
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t delayMs = 0;
  bool gzip = false;
  std::optional<std::size_t> dropAfterBytes;
  std::size_t bytesPerSecond = 0;  // the body paced like a slow link; 0 at full speed
  int redirects = 0;
};

class TestHooks {
 public:
  void record(const Incoming& request);

  // The log as the JSON text of GET /_test/requests.
  std::string requestsJson() const;

  // Adds a script from the JSON text of POST /_test/script; the error text when it is not a
  // usable script.
  std::optional<std::string> addScript(const std::string& json);

  // The answer of the first script that matches, counting one use of it.
  std::optional<ScriptedAnswer> take(const std::string& method, const std::string& path);

  // Starts a redirect chain that ends with `answer` and returns its first hop path.
  std::string startChain(const ScriptedAnswer& answer);

  // One hop of a chain: the next hop's path, or the chain's answer when this was its last hop
  // (the chain is then forgotten). Nothing when the hop is unknown.
  struct Hop {
    std::optional<std::string> next;
    std::optional<ScriptedAnswer> answer;
  };
  Hop hop(const std::string& path);

  void reset();

 private:
  struct Script {
    std::optional<std::string> method, path;  // none: any
    std::int64_t times = 1;
    ScriptedAnswer answer;
  };
  struct Chain {
    int hops;
    ScriptedAnswer answer;
  };

  mutable std::mutex mu_;
  std::vector<Incoming> log_;
  std::vector<Script> scripts_;
  std::map<std::string, Chain> chains_;
  std::uint64_t nextChain_ = 1;
};

// The prefix of every hop path.
inline constexpr char kHopPrefix[] = "/_test/hop/";

}  // namespace devserver
