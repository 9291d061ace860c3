#include "selfmanage/self_update.h"

#include "cli/die.h"

namespace qil {

// Placeholders until self-update lands.
void cmdUpdate(Deps&, Config) { die("update is not built yet"); }
void removeOldExecutable() {}

}  // namespace qil
