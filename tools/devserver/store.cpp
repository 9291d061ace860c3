/*
 * Keeps pastes in one map keyed by random id, guarded by a single mutex: each public method locks
 * `mu_` and then calls the `Locked` helpers, which expect that lock to be held already. Expiry is
 * lazy, because `aliveLocked` erases an expired paste only when a read, peek, list or removal
 * reaches it. Time is the system clock plus `clockOffset_`, which `advanceClock` raises and
 * `clear` resets, so tests can expire pastes without waiting.
 */
#include "store.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include <openssl/rand.h>

namespace devserver {
namespace {

constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kIdLength = 8;

std::string randomId() {
  constexpr unsigned kAlphabetSize = sizeof kIdAlphabet - 1;  // 62
  std::string id;
  // Bytes are drawn 16 at a time until 8 characters are kept; 248 is 4 × 62, so each character
  // comes from exactly four byte values, e.g. byte 70 gives index 70 % 62 = 8.
  while (id.size() < kIdLength) {
    unsigned char buf[16];
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no random bytes");
    for (unsigned char b : buf) {
      // Rejecting the top of the byte range keeps every character equally likely.
      if (b < 248 && id.size() < kIdLength) id.push_back(kIdAlphabet[b % kAlphabetSize]);
    }
  }
  return id;
}

}  // namespace

std::string rfc3339Utc(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::int64_t> lifetimeOf(const std::string& code) {
  constexpr std::int64_t kDay = 86400;
  // Codes match exactly, so "1M" is 30 days while "10M" is 600 seconds; "N" is absent and yields
  // nullopt.
  static const std::map<std::string, std::int64_t> kLifetimes = {
      {"10M", 600},      {"1H", 3600},      {"1D", kDay},       {"1W", 7 * kDay},
      {"2W", 14 * kDay}, {"1M", 30 * kDay}, {"6M", 182 * kDay}, {"1Y", 365 * kDay}};
  auto it = kLifetimes.find(code);
  if (it == kLifetimes.end()) return std::nullopt;
  return it->second;
}

std::string Store::add(Paste paste, std::optional<std::int64_t> lifetimeSeconds) {
  std::lock_guard lock(mu_);
  // Draws again while the id is taken, so an existing paste is never overwritten.
  do {
    paste.id = randomId();
  } while (pastes_.count(paste.id) != 0);
  // Uses the offset clock, so after `advanceClock` new pastes are created, and expire, in the
  // shifted time.
  paste.created = nowLocked();
  if (lifetimeSeconds) paste.expires = paste.created + *lifetimeSeconds;
  paste.seq = nextSeq_++;
  std::string id = paste.id;
  pastes_.emplace(id, std::move(paste));
  return id;
}

Store::Read Store::read(const std::string& id, const std::string& callerKey,
                        const std::optional<std::string>& password) {
  std::lock_guard lock(mu_);
  auto it = pastes_.find(id);
  if (it == pastes_.end() || !aliveLocked(it)) return {};
  Paste& p = it->second;
  // The empty-key check stops an anonymous caller from matching an anonymous owner, so a private
  // anonymous paste is readable by no one; a denied read looks like NotFound.
  if (p.exposure == "private" && (callerKey.empty() || callerKey != p.owner)) return {};
  if (!p.password.empty() && (!password || *password != p.password)) {
    return {Outcome::PasswordRequired, {}};
  }
  ++p.views;
  Read r{Outcome::Found, p};
  if (p.burn) pastes_.erase(it);
  return r;
}

std::optional<Paste> Store::peek(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = pastes_.find(id);
  if (it == pastes_.end() || !aliveLocked(it)) return std::nullopt;
  return it->second;
}

std::vector<Paste> Store::list(const std::string& owner, const std::optional<std::string>& folder,
                               std::size_t limit) {
  std::lock_guard lock(mu_);
  std::vector<Paste> out;
  // `next` is taken first because `aliveLocked` may erase `it` and invalidate it.
  for (auto it = pastes_.begin(); it != pastes_.end();) {
    auto next = std::next(it);
    if (aliveLocked(it) && it->second.owner == owner && (!folder || it->second.folder == *folder)) {
      out.push_back(it->second);
    }
    it = next;
  }
  // The map is ordered by id, not age, so the upload sequence gives the newest-first order.
  std::sort(out.begin(), out.end(), [](const Paste& a, const Paste& b) { return a.seq > b.seq; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

Store::Removal Store::remove(const std::string& id, const std::string& owner) {
  std::lock_guard lock(mu_);
  auto it = pastes_.find(id);
  if (it == pastes_.end() || !aliveLocked(it)) return Removal::NotFound;
  // Pastes with an empty owner can never be removed this way.
  if (it->second.owner.empty() || it->second.owner != owner) return Removal::NotOwner;
  pastes_.erase(it);
  return Removal::Removed;
}

void Store::clear() {
  std::lock_guard lock(mu_);
  pastes_.clear();
  // `nextSeq_` is kept, so sequence numbers still increase across clears.
  clockOffset_ = 0;
}

void Store::advanceClock(std::int64_t seconds) {
  std::lock_guard lock(mu_);
  clockOffset_ += seconds;
}

std::int64_t Store::now() const {
  std::lock_guard lock(mu_);
  return nowLocked();
}

std::int64_t Store::nowLocked() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count() + clockOffset_;
}

bool Store::aliveLocked(std::map<std::string, Paste>::iterator it) {
  // The paste is gone from its expiry second on: created at 1000 with "10M", it expires at 1600
  // and is dropped when now reaches 1600.
  if (it->second.expires && nowLocked() >= *it->second.expires) {
    pastes_.erase(it);
    return false;
  }
  return true;
}

}  // namespace devserver
