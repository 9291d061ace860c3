#include "service/client.h"

namespace qil {

// Placeholders until the service client lands.
std::string formEncode(const FormFields&) { return {}; }
Result<ApiAnswer> apiPost(Transport&, std::string_view, std::string_view, const FormFields&) {
  return Error{"not built yet"};
}
Result<HttpResponse> rawGet(Transport&, std::string_view, std::string_view, const FormFields&) {
  return Error{"not built yet"};
}
Result<ReleaseInfo> fetchRelease(Transport&, std::string_view, std::chrono::milliseconds) {
  return Error{"not built yet"};
}

}  // namespace qil
