#include "platform/environment.h"

#include "platform/handle_win32.h"

#include "platform/wide.h"

namespace qil {
namespace {

// Names are matched without regard to letter case, as Windows does; values arrive as UTF-8.
class ProcessEnvironment : public Environment {
 public:
  std::string get(std::string_view name) const override {
    auto wname = wide::fromUtf8(name);
    if (!wname || wname->empty()) return {};
    std::wstring value(256, L'\0');
    for (;;) {
      DWORD n =
          ::GetEnvironmentVariableW(wname->c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) return {};  // unset, empty, or unreadable: all the same to callers
      if (n < value.size()) {
        value.resize(n);
        return wide::toUtf8(value);
      }
      value.resize(n);  // n is the size needed, its terminating NUL included
    }
  }
};

}  // namespace

std::unique_ptr<Environment> makeProcessEnvironment() {
  return std::make_unique<ProcessEnvironment>();
}

}  // namespace qil
