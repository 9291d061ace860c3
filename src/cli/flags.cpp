/*
 * Sorts a command's words in one left-to-right pass: a value option takes the text after '=' or
 * the next word, whatever it is; a switch stores "1"; "--" makes every later word positional; any
 * other word starting with '-' ends the run through die.
 */
#include "cli/flags.h"

#include "cli/die.h"

namespace qil {

ParsedFlags parseFlags(const std::vector<std::string>& args, const OptionTable& valueOptions,
                       const OptionTable& switches) {
  ParsedFlags r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      r.positional.insert(r.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    std::size_t eq = arg.find('=');
    // With no '=' in the word, the name is the whole word.
    std::string_view name = std::string_view(arg).substr(0, eq);
    if (auto v = valueOptions.find(name); v != valueOptions.end()) {
      if (eq != std::string::npos) {
        r.options[v->second] = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        r.options[v->second] = args[++i];
      } else {
        die("%s needs a value", arg);
      }
      continue;
    }
    // A switch matches only the whole word, so "--burn=1" counts as an unknown option.
    if (auto s = switches.find(arg); s != switches.end()) {
      r.options[s->second] = "1";
      continue;
    }
    if (!arg.empty() && arg[0] == '-' && arg != "-") die("unknown option %s (see qil help)", arg);
    r.positional.push_back(arg);
  }
  return r;
}

}  // namespace qil
