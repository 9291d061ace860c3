#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qil {

// The process environment. Everything below the entry reads variables through this, so tests
// can hand in their own.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; the empty text when it is unset.
  virtual std::string get(std::string_view name) const = 0;
};

// The real process environment.
std::unique_ptr<Environment> makeProcessEnvironment();

// A fixed set of variables, for tests.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  std::string get(std::string_view name) const override {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  }
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace qil
