#include "service/transport.h"

namespace qil {

// Placeholder until the libcurl transport lands.
void initHttp() {}

namespace {
class NoTransport : public Transport {
 public:
  Result<HttpResponse> send(const HttpRequest&) override { return Error{"no HTTP transport yet"}; }
};
}  // namespace

std::unique_ptr<Transport> makeTransport() { return std::make_unique<NoTransport>(); }

}  // namespace qil
