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

// The value of four hex digits at the start of `s`, or -1.
int hex4(std::string_view s) {
  if (s.size() < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = s[static_cast<std::size_t>(i)];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text with every \u escape of an unpaired surrogate written as \ufffd. Such an escape is
// legal JSON that Boost refuses; refusing the file would read it as empty and the next save
// would drop the saved key with it.
std::string pairedSurrogatesOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const int unit = text[i + 1] == 'u' ? hex4(text.substr(i + 2)) : -1;
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(text.substr(i, 2));  // any other escape, the escaped character kept whole
      i += 2;
      continue;
    }
    if (unit <= 0xDBFF && text.substr(i + 6, 2) == "\\u") {
      const int low = hex4(text.substr(i + 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

json::parse_options readOptions() {
  json::parse_options options;
  options.max_depth = 10000;          // nesting in keys that are ignored is still legal JSON
  options.allow_invalid_utf8 = true;  // read as U+FFFD, as they are written back
  return options;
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
  // Lexically clean, so "a/../" or "//" in the variable never reaches a message or makes a
  // folder of its own. Paths are UTF-8 on every platform.
  const std::string joined = files::join(files::join(base, "quillnest"), "config.json");
  const std::filesystem::path path(
      std::u8string_view(reinterpret_cast<const char8_t*>(joined.data()), joined.size()));
  const std::u8string clean = path.lexically_normal().u8string();
  return std::string(clean.begin(), clean.end());
}

Config parseConfig(std::string_view content) {
  Config c;
  json::error_code ec;
  json::value v = json::parse(content, ec, {}, readOptions());
  if (ec && content.find("\\u") != std::string_view::npos) {
    ec = {};
    v = json::parse(pairedSurrogatesOnly(content), ec, {}, readOptions());
  }
  if (ec || !v.is_object()) return c;
  for (const auto& member : v.get_object()) {
    const json::value& val = member.value();
    switch (fieldFor(member.key())) {
      case 0:
        c.APIKey = val.is_string() ? utf8::replaceInvalid(val.get_string()) : std::string();
        break;
      case 1:
        c.Server = val.is_string() ? utf8::replaceInvalid(val.get_string()) : std::string();
        break;
      case 2:
        c.LastCheck = val.is_int64() ? val.get_int64() : 0;
        break;
      case 3:
        c.Latest = val.is_string() ? utf8::replaceInvalid(val.get_string()) : std::string();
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
  // Anything but a regular file after following links (a FIFO without a writer, a link to a
  // device) reads as no file: it could block the start or never end.
  auto content = files::readRegularFile(configPath(env));
  if (!content) return Config{};
  return parseConfig(*content);
}

namespace {

// The messages about saves ("cannot save the key: %v") name no file, so the error does.
Error naming(const std::string& path, const Error& error) {
  return Error{path + ": " + error.message};
}

}  // namespace

Result<std::unique_ptr<files::FileLock>> lockConfig(const Environment& env) {
  std::string dir = files::parentDir(configPath(env));
  if (auto e = files::createDirectories(dir, 0700, files::FolderNaming::Always)) return *e;
  const std::string lockPath = files::join(dir, "config.json.lock");
  auto lock = files::FileLock::acquire(lockPath);
  if (!lock) return naming(lockPath, lock.error());
  return std::move(*lock);
}

namespace {

// Every save holds the lock, so a temporary file found while holding it was left by a save that
// was killed before its rename; nothing else can be using it.
void removeStaleTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path file(path);
  const std::string prefix = file.filename().string() + std::string(files::kTemporaryMark);
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// The file a save replaces: the final target of a symbolic link (a file kept in a dotfiles
// folder), so the link stays and the file it names gets the record; the path itself otherwise.
std::string fileToReplace(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path fsPath(
      std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(fsPath, ec))) return path;
  return files::resolveSymlinks(path);
}

}  // namespace

Status saveConfigLocked(const Environment& env, const Config& config) {
  std::string path = fileToReplace(configPath(env));
  removeStaleTemporaries(path);
  if (auto e = files::replaceFile(path, renderConfig(config), 0600)) return naming(path, *e);
  return std::nullopt;
}

Status saveConfig(const Environment& env, const Config& config) {
  auto lock = lockConfig(env);
  if (!lock) return lock.error();
  return saveConfigLocked(env, config);
}

std::string server(const Environment& env, const Config& config) {
  if (std::string url = env.get("QUILLNEST_URL"); !url.empty()) return trimTrailingSlashes(url);
  if (!config.Server.empty()) return trimTrailingSlashes(config.Server);
  return std::string(kDefaultBaseUrl);
}

}  // namespace qil
