#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qil {

// Written form of an option ("-t", "--title") to its canonical name ("title").
using OptionTable = std::map<std::string, std::string, std::less<>>;

struct ParsedFlags {
  std::map<std::string, std::string, std::less<>> options;  // canonical name -> value; switch "1"
  std::vector<std::string> positional;

  // The option's value; the empty text when it was not given.
  std::string get(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
  bool has(std::string_view name) const { return !get(name).empty(); }
};

// Splits a command's words into options and positional words. Ends the run through die with
// "%s needs a value" or "unknown option %s (see qil help)".
ParsedFlags parseFlags(const std::vector<std::string>& args, const OptionTable& valueOptions,
                       const OptionTable& switches);

}  // namespace qil
