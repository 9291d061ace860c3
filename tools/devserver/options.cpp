/*
 * Turns the argument list into an Options value or the text of the first problem found, walking
 * the arguments once from left to right. Each argument is split into a name and an optional inline
 * value, then matched against the known flags and value options. Value options take the inline
 * value or consume the next argument. The TLS pairing rule is checked only after every argument
 * has been read.
 */
#include "options.h"

#include <charconv>

namespace devserver {

const char kUsage[] =
    "usage: qil-devserver [--port N] [--host ADDR] [--api-key KEY]... [--release FILE]\n"
    "                     [--serve-build FILE] [--release-dir DIR]\n"
    "                     [--tls-cert PEM --tls-key PEM] [--test-hooks]\n";

const char kOptionHelp[] =
    "\n"
    "A local stand-in for quillnest with in-memory storage. The first line on standard output is\n"
    "the base URL; one log line per request goes to standard error.\n"
    "\n"
    "  --port N            listen on port N (default 0: any free port)\n"
    "  --host ADDR         listen on ADDR (default 127.0.0.1); it appears in the base URL\n"
    "  --api-key KEY       accept KEY as an API key (repeatable); other keys are refused\n"
    "  --release FILE      answer /api/cli/version with FILE's JSON, {base} replaced\n"
    "  --serve-build FILE  serve FILE as /download/build (for self-update)\n"
    "  --tls-cert PEM      serve HTTPS with this certificate (needs --tls-key)\n"
    "  --tls-key PEM       the certificate's private key\n"
    "  --test-hooks        enable the /_test/ endpoints (request log, scripted answers)\n"
    "  -h, --help          show this text\n";

std::variant<Options, std::string> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only an argument that starts with "--" is split at its first "=": "--port=8080" gives the
    // name "--port" and the value "8080", while "-h=1" stays whole and ends as an unknown option.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      // Without an inline value, the next argument is taken whatever it looks like and i moves
      // past it, so "--host --port" sets the host to "--port".
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    auto flag = [&](bool& target) -> std::optional<std::string> {
      // Flags refuse an inline value, so "--help=yes" is an error rather than true.
      if (inlineValue) return name + " takes no value";
      target = true;
      return std::nullopt;
    };

    std::optional<std::string> error;
    if (name == "--test-hooks") {
      error = flag(o.testHooks);
    } else if (name == "--help" || name == "-h") {
      error = flag(o.help);
    } else if (name == "--port" || name == "--host" || name == "--api-key" || name == "--release" ||
               name == "--serve-build" || name == "--release-dir" || name == "--tls-cert" ||
               name == "--tls-key") {
      auto v = value();
      if (!v) return name + " needs a value";
      if (name == "--port") {
        int port = -1;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
        // The end check refuses trailing text such as "80x", and from_chars takes no "+" sign, so
        // "+80" fails too; "-1" parses but falls below the range.
        if (ec != std::errc() || end != v->data() + v->size() || port < 0 || port > 65535) {
          return "--port needs a number from 0 to 65535";
        }
        o.port = port;
      } else if (name == "--host") {
        o.host = *v;
      } else if (name == "--api-key") {
        // Repeating an option that holds one value keeps the last one, while each --api-key adds
        // another key; an empty key is refused.
        if (v->empty()) return "--api-key needs a non-empty key";
        o.apiKeys.push_back(*v);
      } else if (name == "--release") {
        o.releaseFile = *v;
      } else if (name == "--serve-build") {
        o.buildFile = *v;
      } else if (name == "--release-dir") {
        o.releaseDir = *v;
      } else if (name == "--tls-cert") {
        o.tlsCert = *v;
      } else {
        o.tlsKey = *v;
      }
    } else {
      return "unknown option " + args[i];
    }
    // Only flags set error; value options return their problems directly, so parsing stops at the
    // first one either way.
    if (error) return *error;
  }
  // Checked once all arguments are read, so the two may come in either order.
  if (o.tlsCert.has_value() != o.tlsKey.has_value()) {
    return "--tls-cert and --tls-key go together";
  }
  return o;
}

}  // namespace devserver
