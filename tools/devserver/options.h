#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace devserver {

struct Options {
  int port = 0;  // 0: any free port
  std::string host = "127.0.0.1";
  std::vector<std::string> apiKeys;
  std::optional<std::string> releaseFile;  // answered by GET /api/cli/version
  std::optional<std::string> buildFile;    // answered by GET /download/build
  // A release folder (scripts/release): its release.json is the release record, unless
  // releaseFile is given, and its files are answered by GET /download/<name>.
  std::optional<std::string> releaseDir;
  std::optional<std::string> tlsCert, tlsKey;
  bool testHooks = false;
  bool help = false;
};

// Reads the command line (options as "--name value" or "--name=value"); the error text when it
// is not usable.
std::variant<Options, std::string> parseOptions(const std::vector<std::string>& args);

extern const char kUsage[];
// What each option does, shown after the usage by --help.
extern const char kOptionHelp[];

}  // namespace devserver
