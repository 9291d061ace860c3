/*
 * TestHooks keeps three things under one mutex: a log of incoming requests, a queue of scripted
 * answers and redirect chains. record appends to the log and requestsJson renders it. addScript
 * checks a JSON script and queues it, and take hands out the oldest script that matches, counting
 * its uses down. startChain and hop walk numbered paths under kHopPrefix until the chain's answer;
 * reset empties everything.
 */
#include "hooks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "codec.h"

namespace devserver {
namespace {

namespace json = boost::json;

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole number in [lo, hi] from a JSON number, or nothing.
std::optional<std::int64_t> integerIn(const json::value& v, std::int64_t lo, std::int64_t hi) {
  std::optional<std::int64_t> n;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64()) {
    // Unsigned values above the int64 maximum are left unset and so fail.
    if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n = static_cast<std::int64_t>(v.get_uint64());
    }
  } else if (v.is_double()) {
    double d = v.get_double();
    // Doubles count only when whole and under 9e18 in magnitude, so the cast fits: 200.0 gives
    // 200, 200.5 nothing.
    if (std::floor(d) == d && std::fabs(d) < 9e18) n = static_cast<std::int64_t>(d);
  }
  // Out of range is reported the same as not a number.
  if (n && (*n < lo || *n > hi)) n.reset();
  return n;
}

json::object formJson(const FormFields& fields) {
  json::object o;
  for (const auto& [k, v] : fields) {
    std::string key = toValidUtf8(k);
    // Only the first value of a repeated name is kept, matching formValue.
    if (!o.contains(key)) o[key] = toValidUtf8(v);
  }
  return o;
}

}  // namespace

void TestHooks::record(const Incoming& request) {
  std::lock_guard lock(mu_);
  log_.push_back(request);
}

std::string TestHooks::requestsJson() const {
  std::lock_guard lock(mu_);
  json::array all;
  for (const Incoming& r : log_) {
    json::object headers;
    for (const auto& [name, value] : r.headers) {
      // Names are lowercased and repeats joined with ", ": two "X-A" headers with 1 and 2 become
      // "x-a": "1, 2".
      std::string key = toValidUtf8(lower(name));
      auto it = headers.find(key);
      if (it == headers.end()) {
        headers[key] = toValidUtf8(value);
      } else {
        it->value() = std::string(it->value().as_string()) + ", " + toValidUtf8(value);
      }
    }
    json::object o;
    o["method"] = r.method;
    o["path"] = toValidUtf8(r.path);
    // No "?" reads as "", a bare "?" as null: the two must stay distinguishable.
    if (!r.query) {
      o["query"] = "";
    } else if (r.query->empty()) {
      o["query"] = nullptr;
    } else {
      o["query"] = toValidUtf8(*r.query);
    }
    o["headers"] = std::move(headers);
    // Base64 keeps binary bodies intact inside JSON.
    o["body_base64"] = base64Encode(r.body);
    o["form"] = formJson(r.form);
    all.push_back(std::move(o));
  }
  return json::serialize(all);
}

std::optional<std::string> TestHooks::addScript(const std::string& text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  // The result is an error message for the caller, or nothing on success.
  if (ec || !v.is_object()) return "the script must be a JSON object";
  Script s;
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max();
  for (const auto& [key, value] : v.as_object()) {
    // A null value leaves that field at its default.
    if (value.is_null()) continue;
    auto fail = [&key = key](const char* what) {
      return "\"" + std::string(key) + "\" must be " + what;
    };
    // Each numeric key passes its own bounds to integerIn.
    auto number = [&](std::int64_t lo, std::int64_t hi) { return integerIn(value, lo, hi); };
    if (key == "method" || key == "path" || key == "body") {
      if (!value.is_string()) return fail("a string");
      std::string str(value.as_string());
      if (key == "method") s.method = str;
      if (key == "path") s.path = str;
      if (key == "body") s.answer.body = str;
    } else if (key == "status") {
      auto n = number(100, 999);
      if (!n) return fail("an HTTP status");
      s.answer.status = static_cast<int>(*n);
    } else if (key == "headers") {
      if (!value.is_object()) return fail("an object of strings");
      for (const auto& [name, hv] : value.as_object()) {
        if (!hv.is_string()) return fail("an object of strings");
        s.answer.headers.emplace_back(std::string(name), std::string(hv.as_string()));
      }
    } else if (key == "delay_ms") {
      auto n = number(0, kBig);
      if (!n) return fail("a whole number of milliseconds");
      s.answer.delayMs = *n;
    } else if (key == "body_size") {
      auto n = number(0, kBig);
      if (!n) return fail("a byte count");
      s.answer.bodySize = static_cast<std::size_t>(*n);
    } else if (key == "drop_after_bytes") {
      auto n = number(0, kBig);
      if (!n) return fail("a byte count");
      s.answer.dropAfterBytes = static_cast<std::size_t>(*n);
    } else if (key == "bytes_per_second") {
      // The minimum is 1 because a rate of 0 means no pacing in the body writer.
      auto n = number(1, kBig);
      if (!n) return fail("a positive byte count");
      s.answer.bytesPerSecond = static_cast<std::size_t>(*n);
    } else if (key == "gzip") {
      // Accepts true/false or the numbers 0 and 1.
      if (value.is_bool()) {
        s.answer.gzip = value.get_bool();
      } else if (auto n = number(0, 1)) {
        s.answer.gzip = *n == 1;
      } else {
        return fail("true or false");
      }
    } else if (key == "redirects") {
      auto n = number(0, 1000);
      if (!n) return fail("a count up to 1000");
      s.answer.redirects = static_cast<int>(*n);
    } else if (key == "times") {
      auto n = number(1, kBig);
      if (!n) return fail("a positive count");
      s.times = *n;
    } else {
      return "unknown key \"" + std::string(key) + "\"";
    }
  }
  // A script is queued only after every key has passed, and parsing happens outside the lock.
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(s));
  return std::nullopt;
}

std::optional<ScriptedAnswer> TestHooks::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  // The oldest matching script wins. A missing method or path matches anything; method is compared
  // without case, path exactly.
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (it->method && !equalsIgnoreCase(*it->method, method)) continue;
    if (it->path && *it->path != path) continue;
    // Copied before a possible erase invalidates the iterator; times 2 serves two answers and then
    // removes the script.
    ScriptedAnswer answer = it->answer;
    if (--it->times == 0) scripts_.erase(it);
    return answer;
  }
  return std::nullopt;
}

std::string TestHooks::startChain(const ScriptedAnswer& answer) {
  std::lock_guard lock(mu_);
  // Ids come from a counter, and the first hop is always step 1.
  std::string id = std::to_string(nextChain_++);
  chains_[id] = Chain{answer.redirects, answer};
  return kHopPrefix + id + "/1";
}

TestHooks::Hop TestHooks::hop(const std::string& path) {
  // min stops substr from throwing on a path shorter than the prefix; the prefix itself is checked
  // next.
  std::string rest = path.substr(std::min(path.size(), std::string_view(kHopPrefix).size()));
  std::size_t slash = rest.find('/');
  if (path.rfind(kHopPrefix, 0) != 0 || slash == std::string::npos) return {};
  std::string id = rest.substr(0, slash);
  int step = 0;
  for (char c : rest.substr(slash + 1)) {
    // The bound stops step before it can overflow. No digits leaves step 0, which the range check
    // below rejects.
    if (c < '0' || c > '9' || step > 100000) return {};
    step = step * 10 + (c - '0');
  }
  std::lock_guard lock(mu_);
  auto it = chains_.find(id);
  if (it == chains_.end() || step < 1 || step > it->second.hops) return {};
  // With 3 hops, step 1 points to /2 and step 2 to /3. Step 3 returns the answer and removes the
  // chain, so repeating it gets an empty Hop.
  if (step < it->second.hops) return {kHopPrefix + id + "/" + std::to_string(step + 1), {}};
  Hop last{{}, it->second.answer};
  chains_.erase(it);
  return last;
}

void TestHooks::reset() {
  // Empties the log, the script queue and the chains together under one lock.
  std::lock_guard lock(mu_);
  log_.clear();
  scripts_.clear();
  chains_.clear();
}

}  // namespace devserver
