#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "service/form.h"
#include "service/records.h"
#include "service/transport.h"

namespace qil {

inline constexpr std::size_t kAnswerLimit = 52428800;
inline constexpr std::size_t kReleaseLimit = 1048576;
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

struct ApiAnswer {
  std::string text;  // the body with surrounding white space removed
  int status = 0;
  std::optional<Error> bodyError;  // the body ended early (HttpResponse::bodyError)
};

// POSTs the form to baseUrl + path. An Error only when no HTTP answer was obtained.
// `progress`, when given, follows the transfer (HttpRequest::progress).
Result<ApiAnswer> apiPost(Transport& http, std::string_view baseUrl, std::string_view path,
                          const FormFields& fields, const HttpProgress& progress = {});
// The same with the form already made into a body (one with a streamed value).
Result<ApiAnswer> apiPost(Transport& http, std::string_view baseUrl, std::string_view path,
                          FormBody& form, const HttpProgress& progress = {});

// GETs baseUrl + "/raw/" + id with the fields as the query ("?" only when there are fields).
// The body is not trimmed. `progress`, when given, follows the transfer.
Result<HttpResponse> rawGet(Transport& http, std::string_view baseUrl, std::string_view id,
                            const FormFields& fields, const HttpProgress& progress = {});

// GETs baseUrl + "/api/cli/version" with the given total limit and reads the first JSON value.
// Errors: a transport error, a body cut short, "server answered %d", or the reader's error.
Result<ReleaseInfo> fetchRelease(Transport& http, std::string_view baseUrl,
                                 std::chrono::milliseconds limit);

}  // namespace qil
