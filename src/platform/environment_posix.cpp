/*
 * Reads variables from the real process environment; an unset variable and an empty one both come
 * back as empty text.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace qil {
namespace {

class ProcessEnvironment : public Environment {
 public:
  std::string get(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  }
};

}  // namespace

std::unique_ptr<Environment> makeProcessEnvironment() {
  return std::make_unique<ProcessEnvironment>();
}

}  // namespace qil
