#include "service/records.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "text/unicode.h"
#include "text/utf8.h"

namespace qil {

namespace json = boost::json;

namespace {

json::parse_options parseOptions() {
  json::parse_options options;
  options.max_depth = 1000;  // the default of 32 is too shallow for an arbitrary `encrypted`
  options.allow_invalid_utf8 = true;  // such bytes read as U+FFFD, see readText
  return options;
}

const char* kindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "text";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

Error wrongType(std::string_view key, const json::value& v, std::string_view wanted) {
  return Error{"unexpected JSON: \"" + std::string(key) + "\" is " + kindName(v) + ", not " +
               std::string(wanted)};
}

Error malformed(const json::error_code& ec) {
  return Error{"malformed JSON: " + ec.message()};
}

// The field a key names: an exact match first, else one under case folding; -1 for none.
template <std::size_t N>
int fieldFor(std::string_view key, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (unicode::equalFold(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

// null leaves the field as it is; invalid UTF-8 bytes read as U+FFFD each.
Status readText(std::string_view key, const json::value& v, std::string& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return wrongType(key, v, "text");
  out = utf8::replaceInvalid(v.get_string());
  return std::nullopt;
}

// Whole numbers only, written without fraction or exponent, within the signed 64-bit range.
Status readInt(std::string_view key, const json::value& v, int64_t& out) {
  if (v.is_null()) return std::nullopt;
  if (v.is_int64()) {
    out = v.get_int64();
    return std::nullopt;
  }
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get_uint64());
    return std::nullopt;
  }
  if (v.is_uint64() || v.is_double()) {
    return Error{"unexpected JSON: \"" + std::string(key) + "\" is not a 64-bit whole number"};
  }
  return wrongType(key, v, "a number");
}

constexpr std::array<std::string_view, 10> kListedKeys = {
    "id", "url", "title", "syntax", "size", "exposure", "folder", "views", "encrypted", "created"};

Status readListedObject(const json::object& o, Listed& r) {
  for (const auto& member : o) {
    const std::string_view key = member.key();
    const json::value& v = member.value();
    Status s;
    switch (fieldFor(key, kListedKeys)) {
      case 0:
        s = readText(key, v, r.ID);
        break;
      case 1:
        s = readText(key, v, r.URL);
        break;
      case 2:
        s = readText(key, v, r.Title);
        break;
      case 3:
        s = readText(key, v, r.Syntax);
        break;
      case 4:
        s = readInt(key, v, r.Size);
        break;
      case 5:
        s = readText(key, v, r.Exposure);
        break;
      case 6:
        s = readText(key, v, r.Folder);
        break;
      case 7:
        s = readInt(key, v, r.Views);
        break;
      case 8:
        r.Encrypted = json::serialize(v);
        break;
      case 9:
        s = readText(key, v, r.Created);
        break;
      default:
        break;
    }
    if (s) return s;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kBuildKeys = {"url", "sha256", "size", "signature"};

Status readBuild(const json::object& o, BuildEntry& b) {
  for (const auto& member : o) {
    const std::string_view key = member.key();
    const json::value& v = member.value();
    Status s;
    switch (fieldFor(key, kBuildKeys)) {
      case 0:
        s = readText(key, v, b.URL);
        break;
      case 1:
        s = readText(key, v, b.SHA256);
        break;
      case 2:
        s = readInt(key, v, b.Size);
        break;
      case 3:
        s = readText(key, v, b.Signature);
        break;
      default:
        break;
    }
    if (s) return s;
  }
  return std::nullopt;
}

Status readBuilds(std::string_view key, const json::value& v,
                  std::map<std::string, BuildEntry>& builds) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return wrongType(key, v, "an object");
  for (const auto& member : v.get_object()) {
    const json::value& entry = member.value();
    BuildEntry& b = builds[std::string(member.key())];
    if (entry.is_null()) continue;
    if (!entry.is_object()) return wrongType(member.key(), entry, "an object");
    if (Status s = readBuild(entry.get_object(), b)) return s;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 3> kReleaseKeys = {"version", "page", "builds"};

}  // namespace

bool Listed::encryptedIsNonEmptyString() const {
  // The serialized form of a string is its quotes around at least one character.
  return Encrypted.size() > 2 && Encrypted.front() == '"';
}

Result<std::vector<Listed>> readListed(std::string_view text) {
  json::error_code ec;
  // The document lives only for this call: its many small pieces come from one growing arena,
  // freed at once, instead of one heap allocation each.
  json::monotonic_resource arena;
  json::value v = json::parse(text, ec, &arena, parseOptions());
  if (ec) return malformed(ec);
  std::vector<Listed> records;
  if (v.is_null()) return records;
  if (!v.is_array()) return Error{std::string("unexpected JSON: ") + kindName(v) + ", not a list"};
  const json::array& items = v.get_array();
  records.reserve(items.size());
  for (const json::value& item : items) {
    if (!item.is_object()) {
      return Error{std::string("unexpected JSON: a list element is ") + kindName(item) +
                   ", not an object"};
    }
    Listed& r = records.emplace_back();
    if (Status s = readListedObject(item.get_object(), r)) return *s;
  }
  return records;
}

Result<ReleaseInfo> readReleaseInfo(std::string_view text) {
  json::stream_parser parser({}, parseOptions());
  json::error_code ec;
  parser.write_some(text.data(), text.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) return malformed(ec);
  json::value v = parser.release();
  if (!v.is_object())
    return Error{std::string("unexpected JSON: ") + kindName(v) + ", not an object"};

  ReleaseInfo info;
  for (const auto& member : v.get_object()) {
    const std::string_view key = member.key();
    const json::value& value = member.value();
    Status s;
    switch (fieldFor(key, kReleaseKeys)) {
      case 0:
        s = readText(key, value, info.Version);
        break;
      case 1:
        s = readText(key, value, info.Page);
        break;
      case 2:
        s = readBuilds(key, value, info.Builds);
        break;
      default:
        break;
    }
    if (s) return *s;
  }
  return info;
}

}  // namespace qil
