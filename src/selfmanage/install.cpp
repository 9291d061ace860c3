#include "selfmanage/install.h"

#include "cli/die.h"

namespace qil {

// Placeholder until install lands.
void cmdInstall(Deps&) { die("install is not built yet"); }

}  // namespace qil
