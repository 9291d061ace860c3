#pragma once

#include <string>
#include <vector>

#include "cli/deps.h"
#include "config/config.h"
#include "config/shared_config.h"

namespace qil {

// Ends the run when no API key is saved.
void needKey(Deps& deps, const Config& config);

void cmdLogin(Deps& deps, Config config, const std::vector<std::string>& args);
// Clears the key in the shared record and saves it; a failed save is not reported.
void cmdLogout(Deps& deps, SharedConfig& shared);
void cmdList(Deps& deps, Config config, const std::vector<std::string>& args);
void cmdDelete(Deps& deps, Config config, const std::vector<std::string>& args);

}  // namespace qil
