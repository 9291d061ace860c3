#pragma once

#include <string>
#include <vector>

#include "cli/deps.h"
#include "config/shared_config.h"

namespace qil {

// One run after start-up: dispatches on the first word and, on a normal return, lets the update
// check finish. Failures end the process through die.
void runEntry(Deps& deps, SharedConfig& shared, const std::vector<std::string>& args);

}  // namespace qil
