#include "commands/account.h"

#include "cli/die.h"

namespace qil {

// Placeholders until the account commands land.
void needKey(Deps&, const Config&) {}
void cmdLogin(Deps&, Config, const std::vector<std::string>&) { die("login is not built yet"); }
void cmdLogout(Deps& deps, SharedConfig& shared) {
  (void)saveConfig(deps.env, shared.clearKey());
  deps.console.err("Logged out.\n");
}
void cmdList(Deps&, Config, const std::vector<std::string>&) { die("list is not built yet"); }
void cmdDelete(Deps&, Config, const std::vector<std::string>&) { die("delete is not built yet"); }

}  // namespace qil
