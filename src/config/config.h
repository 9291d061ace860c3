#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/result.h"

namespace qil {

// The per-user configuration record. Field names follow the file's record.
struct Config {
  std::string APIKey;     // "api_key"
  std::string Server;     // "server"
  int64_t LastCheck = 0;  // "last_update_check", Unix seconds
  std::string Latest;     // "latest_version"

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

// The configuration lock, held until the returned lock is destroyed: every save of the file
// takes it. The lock file sits beside the file; its folder is made when missing.
Result<std::unique_ptr<files::FileLock>> lockConfig(const Environment& env);

// Implementation detail of updateConfig: the save itself, the lock already held.
Status saveConfigLocked(const Environment& env, const Config& config);

template <class F>
Status updateConfig(const Environment& env, F change) {
  auto lock = lockConfig(env);
  if (!lock) return lock.error();
  Config next = change(loadConfig(env));
  return saveConfigLocked(env, next);
}

}  // namespace qil
