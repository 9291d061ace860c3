#pragma once

#include "cli/deps.h"

namespace qil {

// Copies the running executable into the per-user program folder.
void cmdInstall(Deps& deps);

}  // namespace qil
