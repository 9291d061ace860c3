#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/result.h"

namespace qil {

// The per-user configuration record. Field names follow the file's record.
struct Config {
  std::string APIKey;    // "api_key"
  std::string Server;    // "server"
  int64_t LastCheck = 0; // "last_update_check", Unix seconds
  std::string Latest;    // "latest_version"

  bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kDefaultBaseUrl = "https://quillnest.com";

// <per-user configuration folder>/quillnest/config.json. Never fails.
std::string configPath(const Environment& env);

// The record in a file's content. Never fails: what cannot be read stays empty.
Config parseConfig(std::string_view content);

// The file's exact written form: two-space indent, empty fields left out, no final line feed.
std::string renderConfig(const Config& config);

// The record in the file; the empty record when it cannot be read.
Config loadConfig(const Environment& env);

// Writes the whole record, replacing the file atomically under the configuration lock.
Status saveConfig(const Environment& env, const Config& config);

// Under the configuration lock: reads the file, lets `change` make the record to write from
// what was read, and saves that. Concurrent saves by other threads and processes cannot come
// between the read and the write.
template <class F>
Status updateConfig(const Environment& env, F change);

// The service's base URL without trailing "/": QUILLNEST_URL, else the record's Server, else the
// default. Empty only when QUILLNEST_URL is made of "/" alone.
std::string server(const Environment& env, const Config& config);

// Implementation detail of updateConfig.
class ConfigLockGuard {
 public:
  static Result<ConfigLockGuard> acquire(const Environment& env);
  ConfigLockGuard(ConfigLockGuard&&) noexcept;
  ~ConfigLockGuard();

 private:
  ConfigLockGuard() = default;
  struct State;
  State* state_ = nullptr;
};
Status saveConfigLocked(const Environment& env, const Config& config);

template <class F>
Status updateConfig(const Environment& env, F change) {
  auto guard = ConfigLockGuard::acquire(env);
  if (!guard) return guard.error();
  Config next = change(loadConfig(env));
  return saveConfigLocked(env, next);
}

}  // namespace qil
