// The option parser over arbitrary argument lists, checked against a model of its rules: the
// same option map and positional words, or the same one of its two fatal messages.

#include <optional>

#include "cli/flags.h"
#include "support.h"

namespace {

using qil::OptionTable;

// Both the model and the real parser get the same pair. Options in values take a value, and their
// map holds the key stored in the option map. Options in switches stand alone and store "1".
struct Tables {
  OptionTable values, switches;
};

// The tables of the upload, get and list commands.
const Tables kTables[] = {
    {{{"-t", "title"},
      {"--title", "title"},
      {"-s", "syntax"},
      {"--syntax", "syntax"},
      {"-e", "expire"},
      {"--expire", "expire"},
      {"-P", "password"},
      {"--password", "password"},
      {"-f", "folder"},
      {"--folder", "folder"}},
     {{"-u", "unlisted"},
      {"--unlisted", "unlisted"},
      {"--private", "private"},
      {"--public", "public"},
      {"-b", "burn"},
      {"--burn", "burn"},
      {"-x", "encrypt"},
      {"--encrypt", "encrypt"},
      {"--open", "open"},
      {"--no-copy", "nocopy"}}},
    {{{"-o", "out"}, {"--output", "out"}, {"-P", "password"}, {"--password", "password"}}, {}},
    {{{"-f", "folder"}, {"--folder", "folder"}, {"-n", "limit"}, {"--limit", "limit"}},
     {{"--json", "json"}}},
};

// Fatal holds the exact message the parser must throw. When it is set, flags holds only what was
// gathered before the failure.
struct Outcome {
  qil::ParsedFlags flags;
  std::optional<std::string> fatal;
};

// The rules as the command line documents them, step by step.
Outcome model(const std::vector<std::string>& args, const Tables& t) {
  Outcome o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--" ends option reading, so every later word is positional, even one that starts with "-".
    if (arg == "--") {
      for (std::size_t k = i + 1; k < args.size(); ++k)
        o.flags.positional.push_back(args[k]);
      return o;
    }
    // Value options are matched on the text before the first "=", so "-t=a=b" gives "-t" the value
    // "a=b". Switches are matched on the whole word, so "--json=1" is not a switch and ends as an
    // unknown option.
    const std::size_t eq = arg.find('=');
    const std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
    if (auto v = t.values.find(name); v != t.values.end()) {
      if (eq != std::string::npos) {
        o.flags.options[v->second] = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        o.flags.options[v->second] = args[i + 1];
        ++i;
      } else {
        o.fatal = arg + " needs a value";
        return o;
      }
      continue;
    }
    if (auto s = t.switches.find(arg); s != t.switches.end()) {
      o.flags.options[s->second] = "1";
      continue;
    }
    // A lone "-" and an empty word stay positional; any other word starting with "-" is fatal.
    if (!arg.empty() && arg[0] == '-' && arg != "-") {
      o.fatal = "unknown option " + arg + " (see qil help)";
      return o;
    }
    o.flags.positional.push_back(arg);
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the upload, get or list table, and the rest is split at NUL into the
  // argument list.
  const Tables& tables = kTables[data[0] % 3];
  const std::vector<std::string> args = qilfuzz::splitAtNul(qilfuzz::asText(data + 1, size - 1));
  const Outcome want = model(args, tables);
  try {
    const qil::ParsedFlags got = qil::parseFlags(args, tables.values, tables.switches);
    // A normal return is only right if the model also reached the end without a fatal message.
    QIL_FUZZ_CHECK(!want.fatal, *want.fatal);
    QIL_FUZZ_CHECK(got.options == want.flags.options, "option map");
    QIL_FUZZ_CHECK(got.positional == want.flags.positional, "positional words");
  } catch (const qil::FatalExit& e) {
    // The thrown message must be the model's text character for character.
    QIL_FUZZ_CHECK(want.fatal.has_value(), e.message);
    QIL_FUZZ_CHECK(e.message == *want.fatal, e.message);
  }
  return 0;
}
