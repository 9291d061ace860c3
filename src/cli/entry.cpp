#include "cli/entry.h"

#include <memory>

#include "cli/die.h"
#include "cli/usage.h"
#include "commands/account.h"
#include "commands/get.h"
#include "commands/upload.h"
#include "desktop/desktop.h"
#include "platform/version.h"
#include "selfmanage/install.h"
#include "selfmanage/self_update.h"
#include "selfmanage/update_check.h"

namespace qil {
namespace {

std::vector<std::string> rest(const std::vector<std::string>& args) {
  return {args.begin() + 1, args.end()};
}

void dispatch(Deps& deps, SharedConfig& shared, const std::vector<std::string>& args) {
  if (args.empty()) {
    if (deps.desktop.stdinIsPipe()) {
      cmdUpload(deps, shared.snapshot(), {});
    } else {
      usage(deps.console);
    }
    return;
  }
  const std::string& word = args[0];
  if (word == "help" || word == "-h" || word == "--help" || word == "/?") {
    usage(deps.console);
  } else if (word == "version" || word == "--version" || word == "-v") {
    deps.console.out("qil " + std::string(kVersion) + "\n");
  } else if (word == "upload" || word == "up") {
    cmdUpload(deps, shared.snapshot(), rest(args));
  } else if (word == "get" || word == "cat") {
    cmdGet(deps, shared.snapshot(), rest(args));
  } else if (word == "open") {
    if (args.size() != 2) die("usage: qil open <id or link>");
    cmdOpen(deps, shared.snapshot(), args[1]);
  } else if (word == "list" || word == "ls") {
    cmdList(deps, shared.snapshot(), rest(args));
  } else if (word == "delete" || word == "rm") {
    cmdDelete(deps, shared.snapshot(), rest(args));
  } else if (word == "login") {
    cmdLogin(deps, shared.snapshot(), rest(args));
  } else if (word == "logout") {
    cmdLogout(deps, shared);
  } else if (word == "update" || word == "upgrade") {
    cmdUpdate(deps, shared.snapshot());
  } else if (word == "install") {
    cmdInstall(deps);
  } else {
    cmdUpload(deps, shared.snapshot(), args);
  }
}

}  // namespace

void runEntry(Deps& deps, SharedConfig& shared, const std::vector<std::string>& args) {
  bool skipCheck =
      !args.empty() && (args[0] == "update" || args[0] == "version" || args[0] == "--version");
  std::shared_ptr<CompletionSignal> signal;
  if (!skipCheck) signal = startUpdateCheck(deps, shared);
  dispatch(deps, shared, args);
  if (!skipCheck) finishUpdateCheck(deps, signal, shared);
}

}  // namespace qil
