#include "service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <boost/json.hpp>

#include "answers.h"
#include "codec.h"
#include "page.h"

namespace devserver {
namespace {

namespace json = boost::json;

constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kJson[] = "application/json";
constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kTestPrefix[] = "/_test/";
constexpr std::size_t kDefaultListLimit = 50;
// Matches any path, line breaks (a decoded %0A) included.
constexpr char kAnyPath[] = "[\\s\\S]*";

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Ids are non-empty runs of ASCII letters and digits; dispatch uses this to tell "/abc123" (a
// page) from any other one-segment path.
bool isPasteId(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool isFormBody(const std::string& contentType) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  // A case-insensitive prefix test, so "Application/X-WWW-Form-Urlencoded; charset=utf-8" counts
  // as a form too.
  return contentType.size() >= kForm.size() &&
         std::equal(kForm.begin(), kForm.end(), contentType.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// httplib files the peer's and its own addresses among the headers; they never were on the wire.
bool isSyntheticHeader(const std::string& name) {
  for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == own) return true;
  }
  return false;
}

Incoming incomingOf(const httplib::Request& req, std::string body) {
  Incoming in;
  in.method = req.method;
  // The target splits at its first "?": "/raw/ab?password=x" gives the path "/raw/ab" and the
  // query "password=x". A target without "?" leaves query empty, and params are decoded from an
  // empty string.
  std::size_t q = req.target.find('?');
  in.path = req.target.substr(0, q);
  if (q != std::string::npos) in.query = req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    if (!isSyntheticHeader(name)) in.headers.emplace_back(name, value);
  }
  in.body = std::move(body);
  // form is filled only for form bodies; any other body stays in body alone.
  if (isFormBody(req.get_header_value("Content-Type"))) in.form = decodeForm(in.body);
  in.params = decodeForm(in.query.value_or(""));
  return in;
}

void text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kText);
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// The list limit as sent: a decimal number; anything else gives the default.
std::size_t listLimit(const std::optional<std::string>& text) {
  if (!text) return kDefaultListLimit;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // A number too large for size_t counts as no limit. A sign, a blank or trailing text gives the
  // default of 50, so "-1" and "10x" both give 50.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (ec != std::errc() || end != text->data() + text->size()) return kDefaultListLimit;
  return n;
}

std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

void pageHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

Service::Service(Options options, std::string baseUrl, StopSignal& stop)
    : options_(std::move(options)), baseUrl_(std::move(baseUrl)), stop_(stop) {}

void Service::install(httplib::Server& server) {
  // GET and OPTIONS use the body httplib has already read; the other methods read theirs through
  // withBody.
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(incomingOf(req, req.body), res);
  };
  // Bodies are read through content readers: httplib's own reading refuses form bodies above
  // a few kilobytes, far below the sizes the client sends.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    // Multipart bodies are refused with 415 before any reading, since the handlers look only at
    // form fields.
    if (req.is_multipart_form_data()) {
      text(res, 415, "multipart bodies are not accepted; send a form");
      return;
    }
    std::string body;
    bool whole = reader([&body](const char* data, std::size_t size) {
      body.append(data, size);
      return true;
    });
    // The reader returns false when the body stops short; that gets a 400 instead of dispatching a
    // partial body.
    if (!whole) return text(res, 400, "the request body ended early");
    dispatch(incomingOf(req, std::move(body)), res);
  };
  server.Get(kAnyPath, plain);
  server.Options(kAnyPath, plain);
  server.Post(kAnyPath, withBody);
  server.Put(kAnyPath, withBody);
  server.Patch(kAnyPath, withBody);
  server.Delete(kAnyPath, withBody);
}

bool Service::accepted(const std::string& key) const {
  return std::find(options_.apiKeys.begin(), options_.apiKeys.end(), key) != options_.apiKeys.end();
}

void Service::dispatch(const Incoming& in, httplib::Response& res) {
  // kHopPrefix begins with /_test/, so hop is worked out first and kept out of the hook calls;
  // hops are logged and answered from their chain.
  const bool hop = startsWith(in.path, kHopPrefix);
  if (options_.testHooks) {
    // The hooks' own calls stay out of the log; redirect hops are the client's requests.
    if (startsWith(in.path, kTestPrefix) && !hop) return testHook(in, res);
    hooks_.record(in);
    if (hop) {
      TestHooks::Hop next = hooks_.hop(in.path);
      if (next.next) return res.set_redirect(baseUrl_ + *next.next, 302);
      if (next.answer) return setScriptedAnswer(res, *next.answer);
      return text(res, 404, "unknown redirect");
    }
    // A matching script overrides the normal route for this request, whatever its path.
    if (auto answer = hooks_.take(in.method, in.path)) return scripted(*answer, res);
  }

  const bool get = in.method == "GET" || in.method == "HEAD";
  const bool post = in.method == "POST";
  // A 405 comes only where the route exists but the method differs: GET /api/paste gives 405,
  // while GET /nowhere gives 404.
  auto only = [&](bool allowed, auto&& handler) {
    if (allowed) {
      handler();
    } else {
      text(res, 405, "method not allowed");
    }
  };
  if (in.path == "/api/paste") return only(post, [&] { upload(in, res); });
  if (in.path == "/api/list") return only(post, [&] { list(in, res); });
  if (in.path == "/api/delete") return only(post, [&] { remove(in, res); });
  if (in.path == "/api/cli/version") return only(get, [&] { release(res); });
  if (in.path == "/download/build") return only(get, [&] { build(res); });
  if (options_.releaseDir && startsWith(in.path, "/download/")) {
    // "/download/" is 10 characters, so the rest of the path is the file name; /download/build is
    // matched above and never reaches this.
    return only(get, [&] { releaseFile(in.path.substr(10), res); });
  }
  if (startsWith(in.path, "/raw/")) {
    return only(get, [&] { raw(in.path.substr(5), in, res); });
  }
  if (in.path == "/") return only(get, [&] { index(res); });
  // Checked last among the routes, so fixed paths never count as ids; a path with a second "/"
  // fails isPasteId and gets 404.
  if (in.path.size() > 1 && isPasteId(std::string_view(in.path).substr(1))) {
    return only(get, [&] { page(in.path.substr(1), res); });
  }
  text(res, 404, "not found");
}

void Service::testHook(const Incoming& in, httplib::Response& res) {
  if (in.path == "/_test/requests" && in.method == "GET") {
    // Through setBody: httplib would otherwise compress a log of many megabytes on every call.
    setBody(res, std::make_shared<const std::string>(hooks_.requestsJson()), kJson);
  } else if (in.path == "/_test/reset" && in.method == "POST") {
    // Clears both the hooks' state and every stored paste, so each test starts empty.
    hooks_.reset();
    store_.clear();
    text(res, 200, "ok");
  } else if (in.path == "/_test/script" && in.method == "POST") {
    if (auto error = hooks_.addScript(in.body)) return text(res, 400, *error);
    text(res, 200, "ok");
  } else if (in.path == "/_test/clock" && in.method == "POST") {
    json::error_code ec;
    json::value v = json::parse(in.body, ec);
    const json::value* seconds =
        !ec && v.is_object() ? v.as_object().if_contains("advance") : nullptr;
    // Only a non-negative JSON integer is taken: {"advance": 3600} is accepted, while 1.5 or a
    // number above the int64 range parses to another kind and is refused.
    if (!seconds || !seconds->is_int64() || seconds->get_int64() < 0) {
      return text(res, 400, "send {\"advance\": seconds}");
    }
    store_.advanceClock(seconds->get_int64());
    text(res, 200, "ok");
  } else {
    text(res, 404, "no such test hook");
  }
}

void Service::scripted(const ScriptedAnswer& answer, httplib::Response& res) {
  // The delay comes first and ends early on shutdown, answering 503 instead of the script. A
  // redirecting script then sends the client to the chain's first hop, and its answer is given
  // only at the chain's last hop.
  if (answer.delayMs > 0 && !stop_.sleepFor(std::chrono::milliseconds(answer.delayMs))) {
    return text(res, 503, "shutting down");
  }
  if (answer.redirects > 0) return res.set_redirect(baseUrl_ + hooks_.startChain(answer), 302);
  setScriptedAnswer(res, answer);
}

void Service::upload(const Incoming& in, httplib::Response& res) {
  const FormFields& f = in.form;
  auto key = nonEmptyFormValue(f, "api_key");
  // A key is optional for public pastes, but one that is sent must be accepted: an unknown key is
  // refused even where none is needed.
  if (key && !accepted(*key)) return text(res, 401, "invalid API key");

  Paste p;
  p.exposure = nonEmptyFormValue(f, "exposure").value_or("public");
  if (p.exposure == "private" && !key) return text(res, 401, "private pastes need an API key");
  auto content = formValue(f, "content");
  if (!content || content->empty()) return text(res, 400, "content is empty");

  p.content = std::make_shared<const std::string>(std::move(*content));
  p.title = formValue(f, "title").value_or("");
  p.syntax = formValue(f, "syntax").value_or("");
  p.folder = formValue(f, "folder").value_or("");
  p.enc = formValue(f, "enc").value_or("");
  p.password = formValue(f, "password").value_or("");
  p.owner = key.value_or("");
  auto burn = nonEmptyFormValue(f, "burn");
  // Any non-empty burn value other than "0" turns it on, so "1", "yes" and "false" all count.
  p.burn = burn && *burn != "0";
  // enc_size is kept only for encrypted pastes, and only when it is a whole decimal number.
  if (!p.enc.empty()) p.encSize = integer(formValue(f, "enc_size"));
  auto expire = nonEmptyFormValue(f, "expire");
  auto lifetime = expire ? lifetimeOf(*expire) : std::nullopt;

  std::string id = store_.add(std::move(p), lifetime);
  text(res, 200, baseUrl_ + "/" + id);
}

void Service::raw(const std::string& id, const Incoming& in, httplib::Response& res) {
  if (!isPasteId(id)) return text(res, 404, "paste not found");
  auto key = nonEmptyFormValue(in.params, "api_key");
  // Unlike upload, an unknown key here is not refused but read as no caller.
  std::string caller = key && accepted(*key) ? *key : "";
  Store::Read r = store_.read(id, caller, formValue(in.params, "password"));
  switch (r.outcome) {
    case Store::Outcome::NotFound:
      return text(res, 404, "paste not found");
    case Store::Outcome::PasswordRequired:
      return text(res, 401, "password required");
    case Store::Outcome::Found:
      break;
  }
  res.status = 200;
  // The content is whatever was uploaded: never let a browser take it for a page.
  res.set_header("X-Content-Type-Options", "nosniff");
  // X-Encrypted tells the page script to open the body as an envelope instead of showing it.
  if (!r.paste.enc.empty()) res.set_header("X-Encrypted", "1");
  setBody(res, r.paste.content, kText);
}

void Service::list(const Incoming& in, httplib::Response& res) {
  auto key = nonEmptyFormValue(in.form, "api_key");
  // Listing always needs an accepted key, and that key is passed to the store as the caller.
  if (!key || !accepted(*key)) return text(res, 401, "invalid API key");
  auto pastes = store_.list(*key, nonEmptyFormValue(in.form, "folder"),
                            listLimit(nonEmptyFormValue(in.form, "limit")));
  json::array out;
  for (const Paste& p : pastes) {
    json::object o;
    o["id"] = p.id;
    o["url"] = baseUrl_ + "/" + p.id;
    o["title"] = toValidUtf8(p.title);
    o["syntax"] = toValidUtf8(p.syntax);
    // Same size rule as the page: the recorded enc_size when present, else the stored byte count.
    o["size"] = p.encSize.value_or(static_cast<std::int64_t>(p.content->size()));
    o["exposure"] = toValidUtf8(p.exposure);
    o["folder"] = toValidUtf8(p.folder);
    o["views"] = p.views;
    if (p.enc.empty()) {
      o["encrypted"] = nullptr;
    } else {
      o["encrypted"] = toValidUtf8(p.enc);
    }
    o["created"] = rfc3339Utc(p.created);
    out.push_back(std::move(o));
  }
  res.set_content(json::serialize(out), kJson);
}

void Service::remove(const Incoming& in, httplib::Response& res) {
  auto key = nonEmptyFormValue(in.form, "api_key");
  if (!key || !accepted(*key)) return text(res, 401, "invalid API key");
  // A missing id goes to the store as an empty string.
  switch (store_.remove(formValue(in.form, "id").value_or(""), *key)) {
    case Store::Removal::Removed:
      return text(res, 200, "moved to trash");
    case Store::Removal::NotFound:
      return text(res, 404, "paste not found");
    case Store::Removal::NotOwner:
      return text(res, 401, "this paste is not yours");
  }
}

void Service::release(httplib::Response& res) {
  // Without a release file, the record names the built-in version with no builds. With one, the
  // file is read afresh on every request, so edits show without a restart.
  std::string record = R"({"version":")" QIL_VERSION R"(","page":"{base}/download","builds":{}})";
  if (options_.releaseFile) {
    auto file = readWhole(*options_.releaseFile);
    if (!file) return text(res, 500, "cannot read the release file");
    record = std::move(*file);
  }
  res.set_content(replaceAll(std::move(record), "{base}", baseUrl_), kJson);
}

void Service::build(httplib::Response& res) {
  if (!options_.buildFile) return text(res, 404, "no build is served here");
  auto file = readWhole(*options_.buildFile);
  if (!file) return text(res, 500, "cannot read the build file");
  res.status = 200;
  setBody(res, std::make_shared<const std::string>(std::move(*file)), "application/octet-stream");
}

void Service::releaseFile(const std::string& name, httplib::Response& res) {
  // Only a plain file name of the folder: nothing above it, no hidden files.
  const bool plain = !name.empty() && name[0] != '.' &&
                     name.find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                         "0123456789._-") == std::string::npos;
  auto file = plain ? readWhole(*options_.releaseDir + "/" + name) : std::nullopt;
  if (!file) return text(res, 404, "not found");
  res.status = 200;
  setBody(res, std::make_shared<const std::string>(std::move(*file)), "application/octet-stream");
}

void Service::page(const std::string& id, httplib::Response& res) {
  pageHeaders(res);
  // peek decides visibility and plainness without a read. Only a plain paste goes through
  // store_.read, so the page of any other paste leaves its content to the script's /raw/ request.
  auto p = store_.peek(id);
  // A browser has no API key to show, so a private paste has no page here.
  if (!p || p->exposure == "private") {
    res.status = 404;
    return res.set_content(notFoundPage(), kHtml);
  }
  const bool plain = p->enc.empty() && p->password.empty() && !p->burn;
  if (!plain) return res.set_content(pastePage(*p, ""), kHtml);
  Store::Read r = store_.read(id, "", std::nullopt);
  // The read can still fail after peek found the paste, and that answers with the same not-found
  // page.
  if (r.outcome != Store::Outcome::Found) {
    res.status = 404;
    return res.set_content(notFoundPage(), kHtml);
  }
  res.set_content(pastePage(r.paste, *r.paste.content), kHtml);
}

void Service::index(httplib::Response& res) {
  // Sent with the same restrictive headers as paste pages, although this page carries no script or
  // stored text.
  pageHeaders(res);
  res.set_content(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>quillnest (local)</title></head>\n<body><h1>quillnest local stand-in</h1>\n"
      "<p>Pastes live in memory until this server stops. Upload with <code>qil</code> and "
      "QUILLNEST_URL pointing here.</p></body></html>\n",
      kHtml);
}

}  // namespace devserver
