#pragma once

#include "cli/deps.h"
#include "config/config.h"

namespace qil {

// Replaces the running executable with the newest release's build.
void cmdUpdate(Deps& deps, Config config);

// Removes the file an earlier update left beside the executable; silent.
void removeOldExecutable();

}  // namespace qil
