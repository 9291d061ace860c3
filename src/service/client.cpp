/*
 * Builds the HTTP requests sent to the service and shapes their answers. Each request carries a
 * User-Agent of "qil/" plus the running version, and a body-size cap. apiPost and rawGet use the
 * 30 s request timeout, while fetchRelease takes its limit from the caller with a 1 MiB cap.
 * redirectsFor limits redirects to the same origin when the fields or the form hold an api_key or
 * a password. Each function passes the request to the given Transport and returns its error when
 * no answer came.
 */
#include "service/client.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "platform/version.h"
#include "text/unicode.h"

namespace qil {

namespace {

// A key or a password goes only where the request was sent, never on to a host a redirect names.
// For the fields and for a form made of them alike.
template <class Form>
RedirectRule redirectsFor(const Form& fields) {
  return fields.contains("api_key") || fields.contains("password") ? RedirectRule::SameOrigin
                                                                   : RedirectRule::Any;
}

std::string userAgent() {
  return "qil/" + std::string(kVersion);
}

}  // namespace

Result<ApiAnswer> apiPost(Transport& http, std::string_view baseUrl, std::string_view path,
                          const FormFields& fields, const HttpProgress& progress) {
  // Wraps the fields into a body and delegates, so both overloads share one request builder.
  FormBody form(fields);
  return apiPost(http, baseUrl, path, form, progress);
}

Result<ApiAnswer> apiPost(Transport& http, std::string_view baseUrl, std::string_view path,
                          FormBody& form, const HttpProgress& progress) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(baseUrl) + std::string(path);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"User-Agent", userAgent()}};
  request.body = form;
  // The rule is taken from the form itself, so a streamed form holding a key still gets
  // SameOrigin.
  request.redirects = redirectsFor(form);
  request.timeout = kRequestTimeout;
  request.maxBody = kAnswerLimit;
  request.progress = progress;
  // Any status, including an error status, comes back as an ApiAnswer; only a failed exchange is
  // an Error.
  auto answer = http.send(request);
  if (!answer) return answer.error();

  // Trimmed in place: the body may be 50 MiB.
  std::string text = std::move(answer->body);
  const std::string_view kept = unicode::trimSpace(text);
  // trimSpace returns a view into text, and its offset within text gives start. The tail is erased
  // first so start stays valid. Example: "  ok\n" gives start 2 and size 2; erasing from 4 leaves
  // "  ok", and erasing the first 2 leaves "ok".
  const std::size_t start = static_cast<std::size_t>(kept.data() - text.data());
  text.erase(start + kept.size());
  text.erase(0, start);
  // A body that ended early is handed back with the text, for the caller to judge.
  return ApiAnswer{std::move(text), answer->status, std::move(answer->bodyError)};
}

Result<HttpResponse> rawGet(Transport& http, std::string_view baseUrl, std::string_view id,
                            const FormFields& fields, const HttpProgress& progress) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(baseUrl) + "/raw/" + std::string(id);
  // No "?" is added when there are no fields.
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
  // The status is checked before the body state, so a non-200 reports the status even when the
  // body was also cut short.
  if (answer->status != 200) {
    return Error{"server answered " + std::to_string(answer->status)};
  }
  // A record cut short is not trusted, even where its first value happens to be complete.
  if (answer->bodyError) return std::move(*answer->bodyError);
  return readReleaseInfo(answer->body);
}

}  // namespace qil
