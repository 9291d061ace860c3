#include "service/client.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "cli/version.h"
#include "text/unicode.h"

namespace qil {

namespace {

// How each byte goes out in a form: itself, "+" for a space, or "%XX". Every entry is written
// whole and the output advances by its length, so the loop has no branch per byte.
struct Encoded {
  char text[3];
  unsigned char length;
};

constexpr std::array<Encoded, 256> kEncoded = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<Encoded, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (kept) {
      table[c] = {{static_cast<char>(c), 0, 0}, 1};
    } else if (c == ' ') {
      table[c] = {{'+', 0, 0}, 1};
    } else {
      table[c] = {{'%', kHex[c >> 4], kHex[c & 0xF]}, 3};
    }
  }
  return table;
}();

std::size_t encodedSize(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    n += kEncoded[c].length;
  return n;
}

// Needs two bytes of room past the encoded text.
char* encodeInto(char* out, std::string_view s) {
  for (unsigned char c : s) {
    const Encoded& e = kEncoded[c];
    std::memcpy(out, e.text, 3);
    out += e.length;
  }
  return out;
}

// A key or a password goes only where the request was sent, never on to a host a redirect names.
RedirectRule redirectsFor(const FormFields& fields) {
  return fields.contains("api_key") || fields.contains("password") ? RedirectRule::SameOrigin
                                                                   : RedirectRule::Any;
}

std::string userAgent() {
  return "qil/" + std::string(kVersion);
}

}  // namespace

std::string formEncode(const FormFields& fields) {
  std::size_t size = 0;
  for (const auto& [name, value] : fields) {
    size += encodedSize(name) + 1 + encodedSize(value) + 1;
  }
  if (size == 0) return {};
  // Room for the whole last entry; trimmed below without moving the text.
  std::string out(size + 2, '\0');
  char* at = out.data();
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) *at++ = '&';
    first = false;
    at = encodeInto(at, name);
    *at++ = '=';
    at = encodeInto(at, value);
  }
  out.resize(static_cast<std::size_t>(at - out.data()));  // no "&" after the last pair
  return out;
}

Result<ApiAnswer> apiPost(Transport& http, std::string_view baseUrl, std::string_view path,
                          const FormFields& fields, const HttpProgress& progress) {
  const std::string body = formEncode(fields);
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(baseUrl) + std::string(path);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"User-Agent", userAgent()}};
  request.body = body;
  request.redirects = redirectsFor(fields);
  request.timeout = kRequestTimeout;
  request.maxBody = kAnswerLimit;
  request.progress = progress;
  auto answer = http.send(request);
  if (!answer) return answer.error();

  // Trimmed in place: the body may be 50 MiB.
  std::string text = std::move(answer->body);
  const std::string_view kept = unicode::trimSpace(text);
  const std::size_t start = static_cast<std::size_t>(kept.data() - text.data());
  text.erase(start + kept.size());
  text.erase(0, start);
  return ApiAnswer{std::move(text), answer->status, std::move(answer->bodyError)};
}

Result<HttpResponse> rawGet(Transport& http, std::string_view baseUrl, std::string_view id,
                            const FormFields& fields, const HttpProgress& progress) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(baseUrl) + "/raw/" + std::string(id);
  if (!fields.empty()) request.url += "?" + formEncode(fields);
  request.headers = {{"User-Agent", userAgent()}};
  request.redirects = redirectsFor(fields);
  request.timeout = kRequestTimeout;
  request.maxBody = kAnswerLimit;
  request.progress = progress;
  return http.send(request);
}

Result<ReleaseInfo> fetchRelease(Transport& http, std::string_view baseUrl,
                                 std::chrono::milliseconds limit) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(baseUrl) + "/api/cli/version";
  request.headers = {{"User-Agent", userAgent()}};
  request.timeout = limit;
  request.maxBody = kReleaseLimit;
  auto answer = http.send(request);
  if (!answer) return answer.error();
  if (answer->status != 200) {
    return Error{"server answered " + std::to_string(answer->status)};
  }
  // A record cut short is not trusted, even where its first value happens to be complete.
  if (answer->bodyError) return std::move(*answer->bodyError);
  return readReleaseInfo(answer->body);
}

}  // namespace qil
