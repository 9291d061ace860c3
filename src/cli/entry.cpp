#include "cli/entry.h"

#include <array>
#include <memory>
#include <string_view>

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

using Args = std::vector<std::string>;

// Each handler gets the words after the command word.
void help(Deps& deps, SharedConfig&, const Args&) {
  usage(deps.console);
}
void version(Deps& deps, SharedConfig&, const Args&) {
  deps.console.out("qil " + std::string(kVersion) + "\n");
}
void upload(Deps& deps, SharedConfig& shared, const Args& args) {
  cmdUpload(deps, shared.snapshot(), args);
}
void get(Deps& deps, SharedConfig& shared, const Args& args) {
  cmdGet(deps, shared.snapshot(), args);
}
void open(Deps& deps, SharedConfig& shared, const Args& args) {
  if (args.size() != 1) die("usage: qil open <id or link>");
  cmdOpen(deps, shared.snapshot(), args[0]);
}
void list(Deps& deps, SharedConfig& shared, const Args& args) {
  cmdList(deps, shared.snapshot(), args);
}
void remove(Deps& deps, SharedConfig& shared, const Args& args) {
  cmdDelete(deps, shared.snapshot(), args);
}
void login(Deps& deps, SharedConfig& shared, const Args& args) {
  cmdLogin(deps, shared.snapshot(), args);
}
void logout(Deps& deps, SharedConfig& shared, const Args&) {
  cmdLogout(deps, shared);
}
void update(Deps& deps, SharedConfig& shared, const Args&) {
  cmdUpdate(deps, shared.snapshot());
}
void install(Deps& deps, SharedConfig&, const Args&) {
  cmdInstall(deps);
}

enum class UpdateCheck { Runs, Skipped };

struct Command {
  std::array<std::string_view, 4> words;  // unused places stay empty
  void (*handler)(Deps&, SharedConfig&, const Args&);
  UpdateCheck check;
};

// A first word matches exactly. The same command may sit on two rows when only some of its
// words skip the update check. A constant table, so dispatching allocates nothing at start-up.
constexpr Command kCommands[] = {
    {{"help", "-h", "--help", "/?"}, &help, UpdateCheck::Runs},
    {{"version", "--version"}, &version, UpdateCheck::Skipped},
    {{"-v"}, &version, UpdateCheck::Runs},
    {{"upload", "up"}, &upload, UpdateCheck::Runs},
    {{"get", "cat"}, &get, UpdateCheck::Runs},
    {{"open"}, &open, UpdateCheck::Runs},
    {{"list", "ls"}, &list, UpdateCheck::Runs},
    {{"delete", "rm"}, &remove, UpdateCheck::Runs},
    {{"login"}, &login, UpdateCheck::Runs},
    {{"logout"}, &logout, UpdateCheck::Runs},
    {{"update"}, &update, UpdateCheck::Skipped},
    {{"upgrade"}, &update, UpdateCheck::Runs},
    {{"install"}, &install, UpdateCheck::Runs},
};

const Command* find(std::string_view word) {
  if (word.empty()) return nullptr;
  for (const Command& command : kCommands) {
    for (std::string_view w : command.words) {
      if (w == word) return &command;
    }
  }
  return nullptr;
}

// No known first word (the update check runs): the words are what to upload, and with none at
// all, piped input is uploaded and a terminal gets the help.
void uploadOrHelp(Deps& deps, SharedConfig& shared, const Args& args) {
  if (!args.empty() || deps.desktop.stdinIsPipe()) {
    upload(deps, shared, args);
  } else {
    help(deps, shared, args);
  }
}

}  // namespace

void runEntry(Deps& deps, SharedConfig& shared, const std::vector<std::string>& args) {
  const Command* command = args.empty() ? nullptr : find(args[0]);
  const bool check = !command || command->check == UpdateCheck::Runs;
  std::shared_ptr<CompletionSignal> signal;
  if (check) signal = startUpdateCheck(deps, shared);
  if (command) {
    command->handler(deps, shared, {args.begin() + 1, args.end()});
  } else {
    uploadOrHelp(deps, shared, args);
  }
  if (check) finishUpdateCheck(deps, signal, shared);
}

}  // namespace qil
