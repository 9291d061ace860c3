/*
 * Reads the service's JSON answers into Listed and ReleaseInfo records. forEachListed streams the
 * list answer through boost::json::basic_parser with the ListReader handler, which builds each
 * array element as a small value of its own, decodes it with readListedObject and hands it to the
 * caller's callback; readListed gathers those records into a vector. readReleaseInfo parses the
 * first value whole with a stream_parser and walks its object. Both match keys through fieldFor,
 * an exact match first and then a case-folded one, and rely on readText and readInt for nulls,
 * wrong types and invalid UTF-8; the first field that fails ends the read with an Error.
 */
#include "service/records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "text/unicode.h"
#include "text/utf8.h"

namespace qil {

namespace json = boost::json;

namespace {

// Both readers share these options, so the list and the release record accept the same nesting
// depth and the same bytes.
json::parse_options parseOptions() {
  json::parse_options options;
  options.max_depth = 1000;  // the default of 32 is too shallow for an arbitrary `encrypted`
  options.allow_invalid_utf8 = true;  // such bytes read as U+FFFD, see readText
  return options;
}

// All three numeric kinds read as "a number", so 12, 1.5 and 9223372036854775808 are described
// alike in a message. The return after the switch covers any kind outside the listed enumerators.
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

// For example, an "id" holding 5 gives: unexpected JSON: "id" is a number, not text.
Error wrongType(std::string_view key, const json::value& v, std::string_view wanted) {
  return Error{"unexpected JSON: \"" + std::string(key) + "\" is " + kindName(v) + ", not " +
               std::string(wanted)};
}

// Empty input, for instance, gives "malformed JSON: incomplete JSON".
Error malformed(const json::error_code& ec) {
  return Error{"malformed JSON: " + ec.message()};
}

// The field a key names: an exact match first, else one under case folding; -1 for none.
template <std::size_t N>
int fieldFor(std::string_view key, const std::array<std::string_view, N>& names) {
  // The returned index is a position in names, and each caller's switch numbers its cases by it,
  // so reordering a names array means reordering its switch.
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
  // A null returns success without touching out, so the field keeps its default.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return wrongType(key, v, "text");
  // Each invalid byte becomes one U+FFFD; "a\xFF\xC3z" reads as a, two replacement characters, z.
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
  // A uint64 no larger than INT64_MAX converts unchanged; a larger one such as 9223372036854775808
  // falls through to the error below.
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get_uint64());
    return std::nullopt;
  }
  // A double fails even when it is whole, as 1.0 and 1e3 are; any other kind gets the wrong-type
  // message.
  if (v.is_uint64() || v.is_double()) {
    return Error{"unexpected JSON: \"" + std::string(key) + "\" is not a 64-bit whole number"};
  }
  return wrongType(key, v, "a number");
}

// The order here fixes the case numbers in readListedObject's switch.
constexpr std::array<std::string_view, 10> kListedKeys = {
    "id", "url", "title", "syntax", "size", "exposure", "folder", "views", "encrypted", "created"};

// Members are read in the object's order, and fields that no key names keep their defaults.
// Unknown keys fall to the default branch and are skipped; the first field that fails ends the
// read.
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
        // encrypted never fails: whatever its kind, its serialized JSON is kept, so null becomes
        // "null". Callers tell a string from other kinds with encryptedIsNonEmptyString.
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

// The order here fixes the case numbers in readBuild's switch.
constexpr std::array<std::string_view, 4> kBuildKeys = {"url", "sha256", "size", "signature"};

// Works as readListedObject does, over the four build fields.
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
    // The entry is created before the null check, so a null build still leaves an empty BuildEntry
    // under its name.
    BuildEntry& b = builds[std::string(member.key())];
    if (entry.is_null()) continue;
    // The error names the build's own key, not "builds".
    if (!entry.is_object()) return wrongType(member.key(), entry, "an object");
    if (Status s = readBuild(entry.get_object(), b)) return s;
  }
  return std::nullopt;
}

// The order here fixes the case numbers in readReleaseInfo's switch.
constexpr std::array<std::string_view, 3> kReleaseKeys = {"version", "page", "builds"};

// Reads the list answer one element at a time: each record's object becomes a small document of
// its own (so duplicate keys and value types are judged exactly as in a whole document) and is
// handed on at once; the answer is never held as one document.
class ListReader {
 public:
  // basic_parser requires these limits from its handler; the largest size_t places no limit on
  // arrays, objects, strings or keys.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  using error_code = json::error_code;
  using string_view = json::string_view;

  explicit ListReader(const std::function<void(const Listed&)>& each) : each_(each) {}

  // What the root value turned out to be, read by forEachListed after the parse; topKind is only
  // filled for Other.
  enum class Top { Unknown, Null, Array, Other };
  Top top = Top::Unknown;
  const char* topKind = "";  // what the document is when it is no list
  // Once this is set, later elements are neither built nor handed on, but the parse still runs to
  // the end, so a syntax error is still reported.
  Status elementError;       // the first element that did not read

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  // depth_ counts the containers open before this one: 0 is the root and 1 is an element of the
  // root list. Incrementing after startElement puts the element's members at depth 2, where they
  // are forwarded to the stack.
  bool on_object_begin(error_code&) {
    if (depth_ == 0) setTop(Top::Other, "an object");
    if (inList() && depth_ == 1) startElement();
    ++depth_;
    return true;
  }
  // forwarding() is checked before the decrement. For an element, depth_ is 2 here, so the object
  // is pushed and then, at depth 1, finished. For a root object, depth_ is 1, so nothing is
  // pushed.
  bool on_object_end(std::size_t n, error_code&) {
    const bool forwarded = forwarding();
    --depth_;
    if (forwarded) {
      stack_.push_object(n);
      if (depth_ == 1) finishElement();
    }
    return true;
  }
  // An array at the root makes this a list; an array as a list element records an error and starts
  // no element.
  bool on_array_begin(error_code&) {
    if (depth_ == 0) setTop(Top::Array, "");
    if (inList() && depth_ == 1) notAnObject("an array");
    ++depth_;
    return true;
  }
  // An array never finishes an element, since array elements are never started; only arrays nested
  // inside an element are pushed.
  bool on_array_end(std::size_t n, error_code&) {
    const bool forwarded = forwarding();
    --depth_;
    if (forwarded) stack_.push_array(n);
    return true;
  }
  // Key parts go onto the stack as characters and on_key completes the key with its last piece.
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (forwarding()) stack_.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (forwarding()) stack_.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (forwarding()) stack_.push_chars(s);
    return true;
  }
  // Parts were pushed only while forwarding, and scalar returns the same test, so a string's parts
  // and its last piece always go to the same place.
  bool on_string(string_view s, std::size_t, error_code&) {
    if (scalar("text")) stack_.push_string(s);
    return true;
  }
  // Numbers are taken whole from the on_int64, on_uint64 and on_double calls, so their parts are
  // ignored.
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    if (scalar("a number")) stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    if (scalar("a number")) stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view, error_code&) {
    if (scalar("a number")) stack_.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    if (scalar("a boolean")) stack_.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    // A null root is set as Null first; scalar then leaves top alone because it is no longer
    // Unknown, and forEachListed reads Null as no records.
    if (depth_ == 0) setTop(Top::Null, "");
    if (scalar("null")) stack_.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool inList() const { return top == Top::Array; }
  // Inside an element that is being read.
  bool forwarding() const { return reading_ && depth_ >= 2; }

  void setTop(Top t, const char* kind) {
    top = t;
    topKind = kind;
  }
  // A scalar at the top, as a list element, or inside an element; true when it is forwarded.
  bool scalar(const char* kind) {
    // The Unknown check keeps an earlier setTop, such as on_null's Null, from being overwritten
    // with Other.
    if (depth_ == 0 && top == Top::Unknown) setTop(Top::Other, kind);
    if (inList() && depth_ == 1) notAnObject(kind);
    return forwarding();
  }
  void notAnObject(const char* kind) {
    // Only the first failing element is reported.
    if (!elementError) {
      elementError =
          Error{std::string("unexpected JSON: a list element is ") + kind + ", not an object"};
    }
  }
  void startElement() {
    // After an error, reading_ stays false, so later elements are skipped.
    reading_ = !elementError;
    if (!reading_) return;
    // The arena starts on the fixed buffer and goes to the heap only when an element outgrows it;
    // the stack then draws its values from the arena.
    arena_.emplace(buffer_.data(), buffer_.size());
    stack_.reset(&*arena_);
  }
  void finishElement() {
    reading_ = false;
    {
      // Only objects start an element, so get_object below holds. Building the element as one
      // value means repeated keys resolve as they do in a whole object.
      const json::value v = stack_.release();
      Listed r;
      if (Status s = readListedObject(v.get_object(), r)) {
        elementError = std::move(s);
      } else {
        each_(r);
      }
    }
    // v and r have already left their block; the stack is reset before the arena it draws from is
    // dropped.
    stack_.reset();
    arena_.reset();
  }

  // Holds a reference to the caller's function, which outlives the reader only for the length of
  // the forEachListed call.
  const std::function<void(const Listed&)>& each_;
  int depth_ = 0;
  bool reading_ = false;
  // One record's document at a time, in a buffer reused for each (the heap only for a large one).
  std::array<unsigned char, 4096> buffer_;
  std::optional<json::monotonic_resource> arena_;
  json::value_stack stack_;
};

}  // namespace

// Anything shorter than three bytes is out, which covers the empty default and the two bytes of
// "". Of the serialized kinds only a string begins with a quote; "\"key\"" has five bytes and
// passes.
bool Listed::encryptedIsNonEmptyString() const {
  // The serialized form of a string is its quotes around at least one character.
  return Encrypted.size() > 2 && Encrypted.front() == '"';
}

Status forEachListed(std::string_view text, const std::function<void(const Listed&)>& each) {
  json::basic_parser<ListReader> parser(parseOptions(), each);
  json::error_code ec;
  // With more set to false, the text is treated as complete; parsing stops after the first value,
  // and a count short of text.size() means bytes followed it.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // This turns "[] x" into an extra-data error.
  if (!ec && used != text.size()) ec = json::make_error_code(json::error::extra_data);
  // The checks run in order: syntax first, then the root's kind, then the first element that
  // failed. Elements read before a failure have already reached each.
  if (ec) return malformed(ec);
  const ListReader& reader = parser.handler();
  // A null answer is a success with no records.
  if (reader.top == ListReader::Top::Null) return std::nullopt;
  if (reader.top != ListReader::Top::Array) {
    return Error{std::string("unexpected JSON: ") + reader.topKind + ", not a list"};
  }
  return reader.elementError;
}

Result<std::vector<Listed>> readListed(std::string_view text) {
  std::vector<Listed> records;
  // The first error returns alone, and the records gathered so far are dropped.
  if (Status s = forEachListed(text, [&](const Listed& r) { records.push_back(r); })) return *s;
  return records;
}

Result<ReleaseInfo> readReleaseInfo(std::string_view text) {
  json::stream_parser parser({}, parseOptions());
  json::error_code ec;
  // write_some stops after the first complete value and leaves the rest of the text unread.
  parser.write_some(text.data(), text.size(), ec);
  // finish runs only when the value is incomplete, so "" and {"version":"1.3.0" both report
  // incomplete JSON.
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) return malformed(ec);
  json::value v = parser.release();
  // For instance, "[]" gives: unexpected JSON: an array, not an object.
  if (!v.is_object())
    return Error{std::string("unexpected JSON: ") + kindName(v) + ", not an object"};

  ReleaseInfo info;
  // Keys that fold to the same field are read in order, so the later one wins; "version":"0.1"
  // then "Version":"1.3.0" leaves 1.3.0.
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
