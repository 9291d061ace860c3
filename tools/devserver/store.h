#pragma once

// The stand-in's paste storage: in memory, shared by the server's worker threads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct Paste {
  std::string id;
  std::shared_ptr<const std::string> content;  // shared so reads never copy large bodies
  std::string title, syntax, exposure, folder;
  std::string enc;       // the mode text it was uploaded with; empty when not encrypted
  std::string password;  // service-side password; empty when none
  std::string owner;     // the accepted API key it was uploaded with; empty when anonymous
  std::optional<std::int64_t> encSize;
  bool burn = false;
  std::int64_t created = 0;             // Unix seconds
  std::optional<std::int64_t> expires;  // Unix seconds; none: never
  std::int64_t views = 0;
  std::uint64_t seq = 0;  // upload order, for "newest first"
};

// "2006-01-02T15:04:05Z" form of a Unix time.
std::string rfc3339Utc(std::int64_t unixSeconds);

// Seconds of life for an expiry code; nullopt for "N" and for codes it does not know.
std::optional<std::int64_t> lifetimeOf(const std::string& code);

class Store {
 public:
  // Stores the paste under a fresh random id (8 ASCII letters and digits), sets its creation
  // time, order and expiry, and returns the id.
  std::string add(Paste paste, std::optional<std::int64_t> lifetimeSeconds);

  enum class Outcome { Found, NotFound, PasswordRequired };
  struct Read {
    Outcome outcome = Outcome::NotFound;
    Paste paste;  // set when found
  };
  // A read of the content: a private paste is visible only with its owner's key, a paste with
  // a password needs it. A successful read counts a view and removes a burn paste.
  Read read(const std::string& id, const std::string& callerKey,
            const std::optional<std::string>& password);

  // The paste as stored, without counting a view; nullopt when unknown or expired.
  std::optional<Paste> peek(const std::string& id);

  // The owner's pastes, newest first, at most `limit`, only those in `folder` when given.
  std::vector<Paste> list(const std::string& owner, const std::optional<std::string>& folder,
                          std::size_t limit);

  enum class Removal { Removed, NotFound, NotOwner };
  Removal remove(const std::string& id, const std::string& owner);

  void clear();
  // Moves the store's clock forward (tests of expiry).
  void advanceClock(std::int64_t seconds);
  std::int64_t now() const;

 private:
  std::int64_t nowLocked() const;
  // Drops the paste when it has expired; true when it is still there.
  bool aliveLocked(std::map<std::string, Paste>::iterator it);

  mutable std::mutex mu_;
  std::map<std::string, Paste> pastes_;
  std::uint64_t nextSeq_ = 1;
  std::int64_t clockOffset_ = 0;
};

}  // namespace devserver
