#include "config/config.h"

#include <filesystem>
#include <system_error>

#include <boost/json.hpp>

#include "platform/files.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace qil {
namespace {

namespace json = boost::json;

const char* const kFieldKeys[] = {"api_key", "server", "last_update_check", "latest_version"};

// The field a key names: an exact match first, else one equal under case folding; -1 for none.
int fieldFor(std::string_view key) {
  for (int i = 0; i < 4; ++i)
    if (key == kFieldKeys[i]) return i;
  for (int i = 0; i < 4; ++i)
    if (unicode::equalFold(key, kFieldKeys[i])) return i;
  return -1;
}

void appendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    auto d = utf8::decode(s);
    if (!d.valid) {
      out += "\\ufffd";  // keeps the file valid JSON whatever the bytes
      s.remove_prefix(1);
      continue;
    }
    char32_t c = d.cp;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.append(s.substr(0, d.length));
        }
    }
    s.remove_prefix(d.length);
  }
  out.push_back('"');
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/')
    s.pop_back();
  return s;
}

}  // namespace

std::string configPath(const Environment& env) {
  std::string base;
#if defined(_WIN32)
  base = env.get("AppData");
#elif defined(__APPLE__)
  if (std::string home = env.get("HOME"); !home.empty())
    base = files::join(home, "Library/Application Support");
#else
  if (std::string xdg = env.get("XDG_CONFIG_HOME"); !xdg.empty() && xdg[0] == '/') {
    base = xdg;
  } else if (std::string home = env.get("HOME"); !home.empty()) {
    base = files::join(home, ".config");
  }
#endif
  if (base.empty()) return files::join("quillnest", "config.json");
  return files::join(files::join(base, "quillnest"), "config.json");
}

Config parseConfig(std::string_view content) {
  Config c;
  json::error_code ec;
  json::value v = json::parse(content, ec);
  if (ec || !v.is_object()) return c;
  for (const auto& member : v.get_object()) {
    const json::value& val = member.value();
    switch (fieldFor(member.key())) {
      case 0:
        c.APIKey = val.is_string() ? std::string(val.get_string()) : std::string();
        break;
      case 1:
        c.Server = val.is_string() ? std::string(val.get_string()) : std::string();
        break;
      case 2:
        c.LastCheck = val.is_int64() ? val.get_int64() : 0;
        break;
      case 3:
        c.Latest = val.is_string() ? std::string(val.get_string()) : std::string();
        break;
      default:
        break;
    }
  }
  return c;
}

std::string renderConfig(const Config& config) {
  std::string members;
  auto add = [&](std::string_view key, auto&& writeValue) {
    members += members.empty() ? "\n  \"" : ",\n  \"";
    members += key;
    members += "\": ";
    writeValue();
  };
  if (!config.APIKey.empty()) add("api_key", [&] { appendJsonString(members, config.APIKey); });
  if (!config.Server.empty()) add("server", [&] { appendJsonString(members, config.Server); });
  if (config.LastCheck != 0)
    add("last_update_check", [&] { members += std::to_string(config.LastCheck); });
  if (!config.Latest.empty())
    add("latest_version", [&] { appendJsonString(members, config.Latest); });
  if (members.empty()) return "{}";
  return "{" + members + "\n}";
}

Config loadConfig(const Environment& env) {
  auto content = files::readFile(configPath(env));
  if (!content) return Config{};
  return parseConfig(*content);
}

struct ConfigLockGuard::State {
  std::unique_ptr<files::FileLock> lock;
};

Result<ConfigLockGuard> ConfigLockGuard::acquire(const Environment& env) {
  std::string dir = files::parentDir(configPath(env));
  if (auto e = files::createDirectories(dir, 0700)) return *e;
  auto lock = files::FileLock::acquire(files::join(dir, "config.json.lock"));
  if (!lock) return lock.error();
  ConfigLockGuard g;
  g.state_ = new State{std::move(*lock)};
  return g;
}

ConfigLockGuard::ConfigLockGuard(ConfigLockGuard&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

ConfigLockGuard::~ConfigLockGuard() {
  delete state_;
}

namespace {

// Every save holds the lock, so a temporary file found while holding it was left by a save that
// was killed before its rename; nothing else can be using it.
void removeStaleTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path file(path);
  std::string prefix = file.filename().string() + ".tmp-";
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

Status saveConfigLocked(const Environment& env, const Config& config) {
  std::string path = configPath(env);
  removeStaleTemporaries(path);
  return files::replaceFile(path, renderConfig(config), 0600);
}

Status saveConfig(const Environment& env, const Config& config) {
  auto guard = ConfigLockGuard::acquire(env);
  if (!guard) return guard.error();
  return saveConfigLocked(env, config);
}

std::string server(const Environment& env, const Config& config) {
  if (std::string url = env.get("QUILLNEST_URL"); !url.empty()) return trimTrailingSlashes(url);
  if (!config.Server.empty()) return trimTrailingSlashes(config.Server);
  return std::string(kDefaultBaseUrl);
}

}  // namespace qil
