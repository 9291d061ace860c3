#pragma once

#include <string>
#include <string_view>

#include "cli/deps.h"

namespace qil {

// Copies the running executable into the per-user program folder.
void cmdInstall(Deps& deps);

// Pieces of the install that do not depend on the system they run on.

// The Windows install folder: LOCALAPPDATA, "Programs", "qil" joined under Windows path rules.
std::string windowsInstallFolder(std::string_view localAppData);

// The PowerShell text that adds `folder` to the user-level Path unless one entry already equals
// it (letter case ignored). The folder stands in a single-quoted literal, "'" doubled.
std::string pathScript(std::string_view folder);

// Windows file names ignore letter case: the running executable is the target when the two paths
// are equal under simple case folding, compared as written otherwise.
bool sameWindowsPath(std::string_view a, std::string_view b);

// True when one ":"-separated entry of `pathVar` names `folder` (trailing "/" ignored).
bool pathListsFolder(std::string_view pathVar, std::string_view folder);

}  // namespace qil
